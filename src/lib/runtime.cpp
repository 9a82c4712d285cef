#include "runtime.hpp"

#include <exception>
#include <system_error>

#include "fatal_error.hpp"

namespace tavik {

Result<std::unique_ptr<Runtime>, std::string> Runtime::build(std::size_t worker_threads) {
    if (worker_threads == 0)
        worker_threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<Runtime> runtime(new Runtime());
    runtime->work_.emplace(runtime->io_.get_executor());
    try {
        for (std::size_t i = 0; i < worker_threads; ++i) {
            runtime->workers_.emplace_back([r = runtime.get()] { r->run_worker(); });
        }
    } catch (const std::system_error& e) {
        return Err{std::string(e.what())};
    }
    return runtime;
}

void Runtime::run_worker() {
    set_thread_name("relay-worker");
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& e) {
            // Connection tasks report their own failures; this catches what escapes anyway,
            // so that one failure never takes a worker thread down.
            report_fatal(e.what());
        }
    }
}

Runtime::~Runtime() {
    work_.reset();
    io_.stop();
    for (std::thread& worker : workers_)
        worker.join();
}

}  // namespace tavik
