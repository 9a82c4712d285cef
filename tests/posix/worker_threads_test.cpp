// The relay's threads as `taskset` users count them: started on one or two processors, it runs
// the main thread and one worker per processor, and nothing else until a sync needs the pool.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>

#include "child_setup.hpp"
#include "platform/processors.hpp"
#include "relay_executable.hpp"
#include "relay_server.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

std::size_t thread_count(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(tasks))
        ++count;
    return count;
}

TEST(WorkerThreads, OnePerProcessorTheRelayMayRunOn) {
    for (std::size_t processors : {1u, 2u}) {
        const std::vector<int> cpus = test::own_processors(processors);
        if (cpus.size() < processors || platform::usable_processor_count() < processors) {
            GTEST_SKIP() << "this test may use fewer than " << processors << " processors";
        }
        test::TempDir dir;
        const std::uint16_t port = test::free_port();
        test::ChildProcess relay(
            test::relay_args({"--host", "127.0.0.1", "--port", std::to_string(port)}),
            dir.path().string(), test::on_processors(cpus));
        ASSERT_TRUE(relay.read_stdout_line()) << relay.err();
        // The main thread and the workers; the blocking pool has no thread before a sync.
        EXPECT_EQ(thread_count(relay.pid()), 1 + processors);
        const auto health = test::exchange_with(port, "GET /v1/health HTTP/1.1\r\n\r\n");
        EXPECT_EQ(health.body, "ok");
        const auto sync =
            test::exchange_with(port, test::post_sync(test::sync_body(test::kSpace, "d", 0)));
        EXPECT_EQ(sync.status, 200);
        // One pool thread ran the transaction and stays idle for a while.
        EXPECT_EQ(thread_count(relay.pid()), 2 + processors);
    }
}

}  // namespace
}  // namespace tavik
