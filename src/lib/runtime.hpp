// The async runtime: the worker threads that run every connection's task (I/O and timers
// included), the main thread's own context for the listener, and the pool for blocking work on
// which sync transactions run. Built once by main (and by tests), it lives as long as the
// process; destroying it stops and joins its threads. Every context's event loop, with its
// descriptors, is made while the runtime is built, so none is made later under a shortage.
// Each worker thread runs an I/O context of its own, and a connection stays on the one it was
// given: its handlers never run on two threads at once, so no strand is needed and nothing is
// locked per operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "blocking_pool.hpp"
#include "result.hpp"

namespace tavik {

class Runtime {
  public:
    // `worker_threads` 0 means one per processor this process may run on, at least one.
    // `start_blocking_thread` replaces how the pool starts its threads (tests only).
    static Result<std::unique_ptr<Runtime>, std::string> build(
        std::size_t worker_threads = 0, ThreadStarter start_blocking_thread = nullptr);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // The main thread's context: the relay's listener and accept loop, run by run_main_loop.
    boost::asio::io_context& main_io() { return main_; }
    // Runs the main thread's context for ever, on the calling thread. A failure that escapes
    // it, or a worker's context, ends the process with the fatal report.
    [[noreturn]] void run_main_loop();

    // The first worker's context, for listeners and timers that belong to no connection.
    boost::asio::io_context& io() { return *contexts_.front(); }
    // The worker context for the next connection, in turn.
    boost::asio::io_context& next_io() {
        return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
    }
    BlockingPool& blocking_pool() { return pool_; }
    std::size_t worker_count() const { return workers_.size(); }

  private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    explicit Runtime(ThreadStarter start_blocking_thread)
        : pool_(kBlockingPoolMaxThreads, kBlockingPoolIdleTimeout,
                std::move(start_blocking_thread)) {}

    boost::asio::io_context main_{1};
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<WorkGuard> work_;
    std::atomic<std::size_t> next_{0};
    BlockingPool pool_;
    std::vector<std::thread> workers_;
};

}  // namespace tavik
