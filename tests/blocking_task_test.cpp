// Awaiting blocking jobs from a coroutine: the value comes back to the awaiting side, a job that
// fails ends as "no value" after its report, and a job whose waiter went away still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "blocking_task.hpp"

namespace tavik {
namespace {

namespace asio = boost::asio;

// Spawns `job` from a coroutine on `context` and awaits it there. The context is made before
// the pool in each test, so that the pool, which waits for its jobs, goes first.
template <class T>
std::optional<T> await_on_context(asio::io_context& context, BlockingPool& pool,
                                  std::function<T()> job) {
    std::optional<T> result;
    bool done = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto task = spawn_blocking(pool, context.get_executor(), std::move(job));
            EXPECT_TRUE(task);
            if (task)
                result = co_await task.value().wait();
            done = true;
        },
        asio::detached);
    context.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(done);
    return result;
}

TEST(BlockingTask, ValueComesBackToTheWaiter) {
    asio::io_context context;
    BlockingPool pool(2);
    const auto caller = std::this_thread::get_id();
    auto result =
        await_on_context<std::thread::id>(context, pool, [] { return std::this_thread::get_id(); });
    ASSERT_TRUE(result);
    EXPECT_NE(*result, caller);  // the job ran on a pool thread
}

TEST(BlockingTask, FailedJobIsReportedAndGivesNoValue) {
    asio::io_context context;
    BlockingPool pool(2);
    ::testing::internal::CaptureStderr();
    auto result = await_on_context<int>(
        context, pool, []() -> int { throw std::runtime_error("transaction blew up"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result);
    EXPECT_NE(err.find("\ntransaction blew up\n"), std::string::npos) << err;
    EXPECT_NE(err.find("thread 'relay-blocking'"), std::string::npos) << err;
}

TEST(BlockingTask, JobRunsToItsEndWithoutAWaiter) {
    asio::io_context context;
    BlockingPool pool(2);
    std::promise<void> release;
    std::atomic<bool> finished{false};
    {
        auto task =
            spawn_blocking(pool, context.get_executor(), [&, gate = release.get_future().share()] {
                gate.wait();
                finished = true;
                return 1;
            });
        ASSERT_TRUE(task);
    }  // the handle goes before the job ends
    release.set_value();
    for (int i = 0; i < 2000 && !finished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tavik
