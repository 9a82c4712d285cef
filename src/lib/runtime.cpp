#include "runtime.hpp"

#include <exception>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "fatal_error.hpp"
#include "platform/processors.hpp"

namespace tavik {
namespace {

// A context makes its event loop (on Linux an epoll descriptor, its wake-up descriptor and a
// timer descriptor) when the first socket or timer uses it. Made here, while the runtime is
// built, a shortage of descriptors is a failed start instead of an exception on the first
// connection, long after the relay announced itself.
void prepare_event_loop(boost::asio::io_context& context) {
    boost::asio::steady_timer timer(context);
    boost::asio::ip::tcp::socket socket(context);
}

// Every task catches its own failures, so what reaches a loop escaped the runtime's own
// machinery: a handler dropped half-way leaves connections, permits and waiters that nobody can
// vouch for. Serving on from there would be wrong; the process ends with the report instead.
void run_event_loop(boost::asio::io_context& context) {
    try {
        context.run();
    } catch (const std::exception& e) {
        exit_fatal(e.what());
    } catch (...) {
        exit_fatal("unknown error escaped an event loop");
    }
}

}  // namespace

Result<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t worker_threads,
                                                             ThreadStarter start_blocking_thread) {
    if (worker_threads == 0)
        worker_threads = platform::usable_processor_count();
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(start_blocking_thread)));
    try {
        prepare_event_loop(runtime->main_);
        for (std::size_t i = 0; i < worker_threads; ++i) {
            // One thread runs each context, though other threads post to it.
            runtime->contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
            prepare_event_loop(*runtime->contexts_.back());
            runtime->work_.emplace_back(runtime->contexts_.back()->get_executor());
        }
        for (auto& context : runtime->contexts_) {
            runtime->workers_.emplace_back([&c = *context] {
                set_thread_name("relay-worker");
                run_event_loop(c);
            });
        }
    } catch (const std::exception& e) {
        // Asio's system errors and std::thread's both land here.
        return Err{std::string(e.what())};
    }
    return runtime;
}

void Runtime::run_main_loop() {
    // Held work: run() never returns for want of it, so the thread sleeps there between accepts.
    const WorkGuard keep_running(main_.get_executor());
    for (;;)
        run_event_loop(main_);
}

Runtime::~Runtime() {
    work_.clear();
    for (auto& context : contexts_)
        context->stop();
    for (std::thread& worker : workers_)
        worker.join();
}

}  // namespace tavik
