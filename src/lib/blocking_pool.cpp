#include "blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "fatal_error.hpp"

namespace tavik {

struct BlockingPool::Shared {
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;
    ThreadStarter start_thread;

    mutable std::mutex mutex;
    std::condition_variable job_ready;  // an idle thread has a job to take, or the pool stops
    std::condition_variable all_left;   // the last thread has left the pool
    std::deque<BlockingJob> queue;
    std::size_t threads = 0;  // alive, counted from the moment their start is asked for
    std::size_t idle = 0;     // waiting in job_ready
    bool stopping = false;
};

namespace {

void run_job(BlockingJob& job) {
    // The last resort: a job that wants to tell its waiter of a failure catches for itself.
    try {
        job();
    } catch (const std::exception& e) {
        report_fatal(e.what());
    } catch (...) {
        report_fatal("unknown error");
    }
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                           ThreadStarter start_thread)
    : shared_(std::make_shared<Shared>()) {
    shared_->max_threads = max_threads < 1 ? 1 : max_threads;
    shared_->idle_timeout = idle_timeout;
    shared_->start_thread =
        start_thread ? std::move(start_thread)
                     : [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->job_ready.notify_all();
    shared_->all_left.wait(lock, [&] { return shared_->threads == 0; });
}

Result<Ok, std::string> BlockingPool::submit(BlockingJob job) {
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.queue.push_back(std::move(job));
    // Each idle thread takes one queued job, so a job beyond the idle count needs a new thread.
    if (s.queue.size() <= s.idle) {
        s.job_ready.notify_one();
        return Ok{};
    }
    if (s.threads >= s.max_threads) {
        return Ok{};  // it waits for a busy thread to come free
    }
    ++s.threads;
    try {
        s.start_thread([shared = shared_] { serve(shared); });
    } catch (const std::system_error& e) {
        --s.threads;
        // Nothing could have taken it while the lock was held, so it is still the last one.
        BlockingJob unrun = std::move(s.queue.back());
        s.queue.pop_back();
        lock.unlock();  // what the job owns is released outside the pool's lock
        return Err{e.code().message()};
    }
    return Ok{};
}

void BlockingPool::serve(std::shared_ptr<Shared> shared) {
    set_thread_name("relay-blocking");
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (!s.queue.empty()) {
            BlockingJob job = std::move(s.queue.front());
            s.queue.pop_front();
            lock.unlock();
            run_job(job);
            // Destroyed here, on this thread and outside the lock: what the job owns goes now.
            job = BlockingJob{};
            lock.lock();
            continue;
        }
        if (s.stopping) {
            break;
        }
        ++s.idle;
        // One deadline for the whole idle spell: a wake-up whose job another thread took first
        // does not restart it.
        const auto deadline = std::chrono::steady_clock::now() + s.idle_timeout;
        const bool woken =
            s.job_ready.wait_until(lock, deadline, [&] { return !s.queue.empty() || s.stopping; });
        --s.idle;
        if (!woken) {
            break;
        }
    }
    if (--s.threads == 0) {
        s.all_left.notify_all();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

std::size_t BlockingPool::idle_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle;
}

std::string spawn_failure_line(std::string_view description) {
    std::string line = "OS can't spawn worker thread: ";
    line.append(description).append("\n");
    return line;
}

}  // namespace tavik
