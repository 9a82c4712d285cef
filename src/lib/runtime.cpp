#include "runtime.hpp"

#include <exception>
#include <system_error>

#include "fatal_error.hpp"

namespace tavik {

Result<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t worker_threads,
                                                             ThreadStarter start_blocking_thread) {
    if (worker_threads == 0)
        worker_threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(start_blocking_thread)));
    for (std::size_t i = 0; i < worker_threads; ++i) {
        // One thread runs each context, though other threads post to it.
        runtime->contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        runtime->work_.emplace_back(runtime->contexts_.back()->get_executor());
    }
    try {
        for (auto& context : runtime->contexts_) {
            runtime->workers_.emplace_back([&c = *context] { run_worker(c); });
        }
    } catch (const std::system_error& e) {
        return Err{std::string(e.what())};
    }
    return runtime;
}

void Runtime::run_worker(boost::asio::io_context& context) {
    set_thread_name("relay-worker");
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& e) {
            // Connection tasks report their own failures; this catches what escapes anyway,
            // so that one failure never takes a worker thread down.
            report_fatal(e.what());
        }
    }
}

Runtime::~Runtime() {
    work_.clear();
    for (auto& context : contexts_)
        context->stop();
    for (std::thread& worker : workers_)
        worker.join();
}

}  // namespace tavik
