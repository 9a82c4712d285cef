// The async runtime: the worker threads that run every connection's task (I/O and timers
// included) and the pool for blocking work on which sync transactions run. Built once by main
// (and by tests), it lives as long as the process; destroying it stops and joins its threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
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
    // `worker_threads` 0 means one per logical processor that the system reports, at least one.
    static Result<std::unique_ptr<Runtime>, std::string> build(std::size_t worker_threads = 0);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    boost::asio::io_context& io() { return io_; }
    BlockingPool& blocking_pool() { return pool_; }
    std::size_t worker_count() const { return workers_.size(); }

  private:
    Runtime() = default;
    void run_worker();

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    BlockingPool pool_;
    std::vector<std::thread> workers_;
};

}  // namespace tavik
