// The pool for blocking work: threads made on demand, kept while busy, ended after an idle spell.
// A job that submit() accepts is owned by the pool from then on and is run, then destroyed, on one
// of its threads. Every member may be called from any thread, except the destructor (below).
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "result.hpp"

namespace tavik {

// Threads the pool may have at once, besides the async runtime's own workers.
inline constexpr std::size_t kBlockingPoolMaxThreads = 512;
// How long a pool thread waits for a job before it ends.
inline constexpr std::chrono::milliseconds kBlockingPoolIdleTimeout = std::chrono::seconds{10};

// A move-only `void()` callable, so that a job can own what can't be copied (a permit, a promise,
// a connection handle). Empty when default-made or moved from.
class BlockingJob {
  public:
    BlockingJob() = default;
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, BlockingJob> && std::invocable<std::decay_t<F>&>)
        BlockingJob(F&& f)
        : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

  private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : f(std::forward<G>(g)) {}
        void call() override { std::invoke(f); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

// Starts a thread running `body` and lets it go (the pool never joins its threads); throws
// std::system_error when the system can start no thread. Replaceable so that tests can refuse.
using ThreadStarter = std::function<void(std::function<void()> body)>;

// The pool's threads are detached; each keeps the pool's shared state alive, so the last thread
// to leave frees it, whatever becomes of the BlockingPool object. The destructor stops taking
// jobs, lets every job already accepted run to its end (queued ones included), then waits until
// every thread has left the pool; it must not run on one of the pool's own threads.
//
// A job that throws gets the fatal-error report on its thread, and that thread goes on serving.
// Either way the job is destroyed on its thread right after it ends (after the report, if it
// threw): a job that owns a result slot learns that it ended abnormally when the slot is
// destroyed unfilled, so the waiter sees a failed task without any help from the pool.
class BlockingPool {
  public:
    // max_threads below 1 counts as 1.
    explicit BlockingPool(std::size_t max_threads = kBlockingPoolMaxThreads,
                          std::chrono::milliseconds idle_timeout = kBlockingPoolIdleTimeout,
                          ThreadStarter start_thread = nullptr);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Hands `job` (not empty) to an idle thread, or to a new thread while there are fewer than
    // max_threads, or else queues it until a thread comes free. When no idle thread can take it
    // and no thread can be started, the job is destroyed unrun and the error is the system's
    // description of why the thread could not start (see spawn_failure_line).
    Result<Ok, std::string> submit(BlockingJob job);

    // Threads alive now, busy or idle.
    std::size_t thread_count() const;
    // Threads waiting for a job now.
    std::size_t idle_count() const;

  private:
    struct Shared;
    static void serve(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

// "OS can't spawn worker thread: {description}\n", the standard-error line of a request whose
// job found no thread.
std::string spawn_failure_line(std::string_view description);

}  // namespace tavik
