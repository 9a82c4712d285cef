/*
 * Exercises BlockingPool, which runs move-only jobs on at most a given number of threads, each
 * ending after a set idle time: submit gives a job to an idle thread, starts a new thread below
 * the maximum, or queues it, and returns an error text when no thread can take it. thread_count
 * and idle_count let the tests watch that state, and an optional starter replaces thread creation
 * so a refusal can be simulated. Gate holds jobs until opened, OpenOnExit opens it as a test
 * leaves, and Completion reports through a promise whether its job was destroyed after running to
 * its end.
 */
#include "blocking_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tavik {
namespace {

using namespace std::chrono_literals;

// Long enough that no thread ends by itself while a test looks at it.
constexpr auto kNeverIdleOut = 600s;

// Polls `done` until it holds or a generous bound passes; the bound only stops a broken pool
// from hanging the test.
template <class Pred>
bool eventually(Pred done) {
    // done() is checked before the deadline each round, so a condition already true returns at
    // once without sleeping.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Holds jobs until the test opens it. Jobs share it, so it outlives whichever of them ends last.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // The flag is set under the mutex and every waiter is woken, so no job held at the gate
        // can miss the opening between its check and its wait.
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate means a spurious wake-up returns only once open_ is true, and a wait begun
        // after open() does not block at all.
        opened_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Declared after the pool: a test that stops early opens the gate before the pool waits for
// the jobs held at it.
struct OpenOnExit {
    std::shared_ptr<Gate> gate;
    // Opening twice is harmless, since open() only sets a flag already true and notifies again, so
    // tests that opened the gate themselves still end cleanly.
    ~OpenOnExit() { gate->open(); }
};

// Tells whether the job that owned it was destroyed, and whether it ran to its end first.
class Completion {
  public:
    explicit Completion(std::promise<bool> ended) : ended_(std::move(ended)) {}
    // The move disarms the source so that only the last owner sets the promise; a captured
    // Completion may be moved several times, and setting a promise twice throws.
    Completion(Completion&& other) noexcept
        : ended_(std::move(other.ended_)),
          finished_(other.finished_),
          armed_(std::exchange(other.armed_, false)) {}
    ~Completion() {
        // A job destroyed before finish() reports false, which tells a thrown or dropped job from
        // one that ran to its end.
        if (armed_)
            ended_.set_value(finished_);
    }
    void finish() { finished_ = true; }

  private:
    std::promise<bool> ended_;
    bool finished_ = false;
    bool armed_ = true;
};

TEST(BlockingPool, RunsMoveOnlyJobsAndHandsBackTheirResults) {
    BlockingPool pool(4, kNeverIdleOut);
    std::vector<std::future<int>> results;
    // Each job owns a unique_ptr and a promise, so it can be moved but never copied; 10*i+1 ties
    // each result to its job, e.g. job 3 yields 31.
    for (int i = 0; i < 20; ++i) {
        std::promise<int> promise;
        results.push_back(promise.get_future());
        auto owned = std::make_unique<int>(i * 10);
        // mutable because set_value changes the captured promise.
        ASSERT_TRUE(pool.submit([promise = std::move(promise), owned = std::move(owned)]() mutable {
                            promise.set_value(*owned + 1);
                        })
                        .ok());
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(results[i].wait_for(20s), std::future_status::ready);
        EXPECT_EQ(results[i].get(), i * 10 + 1);
    }
    // Twenty jobs used no more than the four allowed threads: the rest waited rather than starting
    // threads.
    EXPECT_LE(pool.thread_count(), 4u);
}

TEST(BlockingPool, HandsJobsToAnIdleThreadInsteadOfStartingAnother) {
    BlockingPool pool(8, kNeverIdleOut);
    std::vector<std::thread::id> ran_on;
    for (int round = 0; round < 3; ++round) {
        std::promise<std::thread::id> where;
        auto ran = where.get_future();
        ASSERT_TRUE(pool.submit([where = std::move(where)]() mutable {
                            where.set_value(std::this_thread::get_id());
                        })
                        .ok());
        ASSERT_EQ(ran.wait_for(20s), std::future_status::ready);
        ran_on.push_back(ran.get());
        // The next job must find the thread waiting, not merely finishing its last job.
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
        EXPECT_EQ(pool.thread_count(), 1u);
    }
    // One thread served all three rounds, so each job went to the waiting thread.
    EXPECT_EQ(ran_on[1], ran_on[0]);
    EXPECT_EQ(ran_on[2], ran_on[0]);
}

TEST(BlockingPool, JobsBeyondTheMaximumWaitForAFreeThread) {
    constexpr int kJobs = 7;
    BlockingPool pool(2, kNeverIdleOut);
    auto gate = std::make_shared<Gate>();
    OpenOnExit opener{gate};
    std::atomic<int> started{0};
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kJobs; ++i) {
        // The gate is captured by shared_ptr so it lives as long as the last job; the counters are
        // captured by reference.
        ASSERT_TRUE(pool.submit([&, gate] {
                            ++started;
                            const int now = ++running;
                            int seen = most_running.load();
                            // Raises most_running to the current count unless another job already
                            // raised it higher; compare_exchange_weak reloads seen on failure and
                            // may fail spuriously, hence the loop.
                            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
                            }
                            gate->wait();
                            --running;
                            ++finished;
                        })
                        .ok());
    }
    // With a maximum of two threads, two jobs start and the other five wait queued.
    ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
    // Both threads are held at the gate, so nothing else can have started.
    EXPECT_EQ(pool.thread_count(), 2u);
    EXPECT_EQ(pool.idle_count(), 0u);
    EXPECT_EQ(started.load(), 2);

    gate->open();
    ASSERT_TRUE(eventually([&] { return finished.load() == kJobs; }));
    // A peak of two shows the limit held for all seven jobs, not only while the gate was shut.
    EXPECT_EQ(most_running.load(), 2);
    EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(BlockingPool, IdleThreadsEndAfterTheIdleTime) {
    // A 50 ms idle time, short enough for threads to end within the test.
    BlockingPool pool(4, 50ms);
    auto gate = std::make_shared<Gate>();
    OpenOnExit opener{gate};
    std::atomic<int> started{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit([&, gate] {
                            ++started;
                            gate->wait();
                        })
                        .ok());
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 3; }));
    // Three jobs held at the gate need three threads, under the maximum of four.
    EXPECT_EQ(pool.thread_count(), 3u);
    gate->open();

    // Once the gate opens, each of the three threads finds no job and ends after 50 ms idle.
    ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; }));
    EXPECT_EQ(pool.idle_count(), 0u);

    // A pool whose threads have all ended starts new ones.
    std::promise<void> ran;
    auto done = ran.get_future();
    ASSERT_TRUE(pool.submit([ran = std::move(ran)]() mutable { ran.set_value(); }).ok());
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
}

// One case per kind of exception: a std::exception whose what() text should appear, and anything
// else, expected to read "unknown error".
struct ThrowCase {
    const char* name;
    void (*raise)();
    const char* message;
};

// gtest uses this to show the case by its name in failure output instead of its raw bytes.
void PrintTo(const ThrowCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockingPoolThrow : public testing::TestWithParam<ThrowCase> {};

TEST_P(BlockingPoolThrow, ReportsOnItsThreadEndsOnlyThatJobAndTheThreadServesOn) {
    BlockingPool pool(1, kNeverIdleOut);
    std::promise<bool> ended;
    auto ended_normally = ended.get_future();
    std::promise<std::thread::id> where;
    auto thrower_thread = where.get_future();

    // Standard error is captured so the report of the thrown exception can be inspected.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pool.submit([completion = Completion(std::move(ended)), where = std::move(where),
                             raise = GetParam().raise]() mutable {
                        where.set_value(std::this_thread::get_id());
                        // Throws before finish(), so the Completion reports false when the pool
                        // destroys the job.
                        raise();
                        completion.finish();
                    })
                    .ok());
    // The job is destroyed only after the report, so once it says it has gone the report is out.
    const bool ready = ended_normally.wait_for(20s) == std::future_status::ready;
    // The capture is ended even if the wait timed out, before any assertion can leave the test.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready);
    EXPECT_FALSE(ended_normally.get());
    EXPECT_NE(err.find("thread 'relay-blocking'"), std::string::npos) << err;
    // The message follows a colon and a line break, e.g. ":\ndisk on fire\n".
    EXPECT_NE(err.find(std::string(":\n") + GetParam().message + "\n"), std::string::npos) << err;

    std::promise<std::thread::id> next;
    auto next_thread = next.get_future();
    ASSERT_TRUE(pool.submit([next = std::move(next)]() mutable {
                        next.set_value(std::this_thread::get_id());
                    })
                    .ok());
    ASSERT_EQ(next_thread.wait_for(20s), std::future_status::ready);
    // The same thread takes the next job: the exception ended that job, not the thread.
    EXPECT_EQ(next_thread.get(), thrower_thread.get());
    EXPECT_EQ(pool.thread_count(), 1u);
}

// The last argument names each instance after its case, e.g. the suffix StdException or
// AnythingElse.
INSTANTIATE_TEST_SUITE_P(
    Exceptions, BlockingPoolThrow,
    testing::Values(ThrowCase{"StdException", [] { throw std::runtime_error("disk on fire"); },
                              "disk on fire"},
                    ThrowCase{"AnythingElse", [] { throw 42; }, "unknown error"}),
    [](const testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// Starts real threads until told to refuse, then fails as pthread_create does when the system
// is out of threads.
class RefusingStarter {
  public:
    ThreadStarter starter() {
        return [this](std::function<void()> body) {
            if (refuse_) {
                // std::system_error with this code is what std::thread's constructor throws when
                // the system can't start a thread.
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            std::thread(std::move(body)).detach();
        };
    }
    void refuse() { refuse_ = true; }
    void allow() { refuse_ = false; }

  private:
    // Atomic because the test thread sets it while the starter's lambda may read it from another
    // thread.
    std::atomic<bool> refuse_{false};
};

// The error submit is expected to return: the system's description of the same code the starter
// throws.
const std::string kNoThreadDescription =
    std::make_error_code(std::errc::resource_unavailable_try_again).message();

TEST(BlockingPoolSpawnFailure, WithNoThreadToTakeItTheJobIsDroppedUnrunWithTheReason) {
    RefusingStarter os;
    os.refuse();
    BlockingPool pool(4, kNeverIdleOut, os.starter());

    std::promise<bool> ended;
    auto ended_normally = ended.get_future();
    // No thread exists and none can start, so submit fails and the job is destroyed unrun.
    auto result =
        pool.submit([completion = Completion(std::move(ended))]() mutable { completion.finish(); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kNoThreadDescription);
    // Ready after a zero wait shows the job had already been destroyed when submit returned.
    ASSERT_EQ(ended_normally.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(ended_normally.get());
    EXPECT_EQ(pool.thread_count(), 0u);

    // Nothing of the failed start lingers: the next start succeeds and runs its job.
    os.allow();
    std::promise<void> ran;
    auto done = ran.get_future();
    ASSERT_TRUE(pool.submit([ran = std::move(ran)]() mutable { ran.set_value(); }).ok());
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
}

TEST(BlockingPoolSpawnFailure, AnIdleThreadStillTakesTheJobButABusyOneDoesNot) {
    RefusingStarter os;
    BlockingPool pool(4, kNeverIdleOut, os.starter());
    auto gate = std::make_shared<Gate>();
    OpenOnExit opener{gate};

    std::promise<void> warmed;
    auto warm = warmed.get_future();
    ASSERT_TRUE(pool.submit([warmed = std::move(warmed)]() mutable { warmed.set_value(); }).ok());
    ASSERT_EQ(warm.wait_for(20s), std::future_status::ready);
    // Waits until the one thread is waiting for work, so the next job can go to it without a new
    // start.
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));

    os.refuse();
    std::atomic<bool> held{false};
    // Goes to the idle thread despite the refusing starter, then holds it at the gate.
    ASSERT_TRUE(pool.submit([&, gate] {
                        held = true;
                        gate->wait();
                    })
                    .ok());
    ASSERT_TRUE(eventually([&] { return held.load(); }));

    std::atomic<bool> ran{false};
    // The only thread is busy and starting another fails, so this job is refused.
    auto result = pool.submit([&] { ran = true; });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kNoThreadDescription);
    gate->open();
    // Once freed, the thread is idle again; ran staying false shows the refused job was not kept
    // for later.
    EXPECT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(BlockingPoolSpawnFailure, LineForStandardError) {
    // The line is the fixed prefix, the system's description and a newline.
    EXPECT_EQ(spawn_failure_line("Resource temporarily unavailable"),
              "OS can't spawn worker thread: Resource temporarily unavailable\n");
}

TEST(BlockingPool, DestructionRunsEveryAcceptedJobAndWaitsForItsThreads) {
    constexpr int kJobs = 50;
    std::atomic<int> ran{0};
    {
        BlockingPool pool(2, kNeverIdleOut);
        for (int i = 0; i < kJobs; ++i) {
            // Fifty short jobs on two threads, so most are still queued when the pool is destroyed
            // at the closing brace.
            ASSERT_TRUE(pool.submit([&] {
                                std::this_thread::sleep_for(100us);
                                ++ran;
                            })
                            .ok());
        }
    }
    // All fifty ran: destruction finished the queued jobs rather than discarding them.
    EXPECT_EQ(ran.load(), kJobs);
}

TEST(BlockingPool, DestructionWakesIdleThreads) {
    BlockingPool pool(4, kNeverIdleOut);
    std::promise<void> ran;
    auto done = ran.get_future();
    ASSERT_TRUE(pool.submit([ran = std::move(ran)]() mutable { ran.set_value(); }).ok());
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    // One thread now sits idle, with 600 seconds before it would end by itself.
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
    // The destructor must not wait out the idle time; ctest's timeout catches a hang.
}

}  // namespace
}  // namespace tavik
