// The relay writing to standard streams that cannot take its bytes: a pipe whose reader went
// away, a full device. Every exit status stays what it would be, the banner that cannot be
// written is a failed start, and a report line that cannot be written changes no answer.
#include <gtest/gtest.h>

#include "child_setup.hpp"
#include "relay_executable.hpp"
#include "relay_server.hpp"
#include "sqlite/connection.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::BrokenPipe;
using test::ChildProcess;
using test::relay_args;
using test::TempDir;

constexpr int kStdout = 1;
constexpr int kStderr = 2;

TEST(BrokenStreams, ExitStatusesStayWhenStandardErrorHasNoReader) {
    TempDir dir;
    const struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"--bogus"}, 2},
        {{"--port"}, 2},
        {{"--port", "abc"}, 101},
        {{"--host", "localhost"}, 101},
        {{"--db", (dir.path() / "missing" / "x.db").string()}, 101},
    };
    for (const Case& c : cases) {
        BrokenPipe stderr_pipe;
        ChildProcess relay(relay_args(c.args), dir.path().string(),
                           test::stream_to(kStderr, stderr_pipe.write_end()));
        EXPECT_EQ(relay.wait(), c.status) << c.args[0];
        EXPECT_EQ(relay.out(), "");
    }
}

TEST(BrokenStreams, BannerThatCannotBeWrittenIsAFailedStart) {
    TempDir dir;
    const std::uint16_t port = test::free_port();
    const auto args = relay_args({"--host", "127.0.0.1", "--port", std::to_string(port)});
    BrokenPipe stdout_pipe;
    const struct Case {
        const char* name;
        ChildProcess::BeforeExec setup;
        std::string report;
    } cases[] = {
        {"closed pipe", test::stream_to(kStdout, stdout_pipe.write_end()),
         "\nwrite ready banner: Broken pipe\n"},
        {"full device", test::stream_to_file(kStdout, "/dev/full"),
         "\nwrite ready banner: No space left on device\n"},
    };
    for (const Case& c : cases) {
        ChildProcess relay(args, dir.path().string(), c.setup);
        EXPECT_EQ(relay.wait(std::chrono::seconds(10)), 101) << c.name;
        EXPECT_EQ(relay.err().rfind("\nthread 'main' (1) failed at src/main/run_server.cpp:", 0),
                  0u)
            << relay.err();
        EXPECT_NE(relay.err().find(c.report), std::string::npos) << relay.err();
    }
}

TEST(BrokenStreams, DatabaseErrorWhileServingStillAnswers500) {
    TempDir dir;
    const std::uint16_t port = test::free_port();
    BrokenPipe stderr_pipe;
    ChildProcess relay(
        relay_args({"--host", "127.0.0.1", "--port", std::to_string(port), "--db", "relay.db"}),
        dir.path().string(), test::stream_to(kStderr, stderr_pipe.write_end()));
    ASSERT_TRUE(relay.read_stdout_line());
    {
        // Another connection to the same file takes away a table every sync needs.
        auto other = sqlite::Connection::open(dir.file("relay.db"), kRelayDbOpenFlags);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other.value().execute("DROP TABLE space_usage"));
    }
    const auto sync =
        test::exchange_with(port, test::post_sync(test::sync_body(test::kSpace, "d", 0)));
    EXPECT_EQ(sync.status, 500);
    EXPECT_EQ(sync.body, "");
    EXPECT_EQ(test::exchange_with(port, "GET /v1/health HTTP/1.1\r\n\r\n").body, "ok");
    EXPECT_FALSE(relay.wait(std::chrono::milliseconds(200))) << "the relay ended";
}

}  // namespace
}  // namespace tavik
