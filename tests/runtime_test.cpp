#include "runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>

#include "platform/processors.hpp"

namespace tavik {
namespace {

TEST(Runtime, OneWorkerPerUsableProcessor) {
    auto runtime = Runtime::build();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime.value()->worker_count(), platform::usable_processor_count());
    EXPECT_GE(runtime.value()->worker_count(), 1u);
}

// Tasks catch their own failures; one that reaches a worker's loop means a handler was dropped
// half-way, and the process cannot vouch for what it left behind.
TEST(RuntimeDeathTest, FailureEscapingAWorkerLoopEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto runtime = Runtime::build(1).value();
            boost::asio::post(runtime->next_io(), [] { throw std::runtime_error("lost handler"); });
            std::this_thread::sleep_for(std::chrono::seconds(2));
        },
        ::testing::ExitedWithCode(101), "failed at .*\nlost handler\n");
}

}  // namespace
}  // namespace tavik
