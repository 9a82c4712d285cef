// The relay under a lowered open-files limit, as `ulimit -n` sets it: at every limit it either
// refuses to start with the fatal report and status 101, or it starts and serves. It never ends
// by a signal or an abort, before its banner or after. Connections beyond its descriptors wait
// in the backlog only until earlier ones have gone.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <vector>

#include "child_setup.hpp"
#include "relay_executable.hpp"
#include "relay_server.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::ChildProcess;

enum class Outcome { refused, served, not_loaded };

struct LimitedRun {
    Outcome outcome;
    std::string detail;
};

LimitedRun run_under_limit(rlim_t limit, bool without_stdin) {
    test::TempDir dir;
    const std::uint16_t port = test::free_port();
    ChildProcess relay(test::relay_args({"--host", "127.0.0.1", "--port", std::to_string(port),
                                         "--db", "relay.db"},
                                        TAVIK_UNSANITIZED_RELAY_EXE),
                       dir.path().string(), test::open_files_limit(limit, without_stdin));
    const auto banner = relay.read_stdout_line(std::chrono::seconds(5));
    if (!banner) {
        const auto status = relay.wait(std::chrono::seconds(5));
        const std::string& err = relay.err();
        // The system's loader opens the shared libraries before any code of the relay runs;
        // with no descriptor beyond the three standard streams it cannot.
        if (status == 127 && err.find("error while loading shared libraries") != std::string::npos)
            return {Outcome::not_loaded, err};
        EXPECT_EQ(status, 101) << "limit " << limit << ": " << err;
        EXPECT_EQ(err.rfind("\nthread 'main' (1) failed at ", 0), 0u) << "limit " << limit;
        const std::size_t message = err.find(":\n");
        return {Outcome::refused,
                err.substr(message + 2, err.find('\n', message + 2) - message - 2)};
    }
    // More connections at once than there may be room for: each waits for an earlier one's
    // descriptor, since after a failed accept the relay tries again once a connection of its
    // own has closed, a second later at most.
    const auto timeout = std::chrono::seconds(5);
    std::vector<std::unique_ptr<test::RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<test::RawClient>(port));
        clients.back()->send(i < 2 ? "GET /v1/health HTTP/1.1\r\n\r\n"
                                   : test::post_sync(test::sync_body(
                                         test::kSpace, "d", 0, test::change_json("k", 1, "d"))));
    }
    for (int i = 0; i < 3; ++i) {
        const auto answer = clients[i]->read_response(false, timeout);
        EXPECT_TRUE(answer) << "limit " << limit << ", client " << i << ": " << relay.err();
        if (!answer)
            break;
        EXPECT_EQ(answer->status, 200) << "limit " << limit << ", client " << i;
        EXPECT_EQ(answer->body, i < 2 ? "ok" : "{\"cursor\":1,\"changes\":[],\"hasMore\":false}")
            << "limit " << limit;
        clients[i].reset();
    }
    EXPECT_FALSE(relay.wait(std::chrono::milliseconds(50))) << "limit " << limit << " ended";
    EXPECT_EQ(relay.err(), "") << "limit " << limit;
    return {Outcome::served, {}};
}

TEST(DescriptorLimit, EveryLimitRefusesToStartOrServes) {
    rlim_t first_served = 0;
    for (rlim_t limit = 1; limit <= 64; ++limit) {
        const LimitedRun run = run_under_limit(limit, false);
        if (run.outcome == Outcome::not_loaded) {
            EXPECT_LE(limit, 3u) << run.detail;
            continue;
        }
        if (run.outcome == Outcome::served && first_served == 0)
            first_served = limit;
        // Once there is room to serve, more room never takes it away.
        if (first_served != 0) {
            EXPECT_EQ(run.outcome, Outcome::served) << "limit " << limit << ": " << run.detail;
        }
    }
    EXPECT_NE(first_served, 0u) << "no limit up to 64 was enough";
    std::cout << "first limit that serves: " << first_served << "\n";
}

TEST(DescriptorLimit, WithoutStandardInputTheSmallestLimitsReachTheRelay) {
    for (rlim_t limit = 1; limit <= 3; ++limit) {
        const LimitedRun run = run_under_limit(limit, true);
        EXPECT_EQ(run.outcome, Outcome::refused) << "limit " << limit << ": " << run.detail;
        EXPECT_EQ(run.detail.rfind("Failed building the Runtime: ", 0), 0u) << run.detail;
    }
}

TEST(DescriptorLimit, AcceptingResumesAsSoonAsConnectionsClose) {
    using namespace std::chrono_literals;
    test::TempDir dir;
    const std::uint16_t port = test::free_port();
    // Each worker thread's event loop holds descriptors of its own: with the workers of two
    // processors the relay has the same room under the limit on any machine, a dozen or so
    // connections.
    const std::vector<int> cpus = test::own_processors(2);
    ASSERT_FALSE(cpus.empty());
    const ChildProcess::BeforeExec pinned = test::on_processors(cpus);
    const ChildProcess::BeforeExec limited = test::open_files_limit(32);
    ChildProcess relay(test::relay_args({"--host", "127.0.0.1", "--port", std::to_string(port),
                                         "--db", "relay.db"},
                                        TAVIK_UNSANITIZED_RELAY_EXE),
                       dir.path().string(), [pinned, limited] {
                           pinned();
                           limited();
                       });
    ASSERT_TRUE(relay.read_stdout_line(5s)) << relay.err();

    // Each burst is more than the relay has descriptors for, and all three fit in its backlog:
    // when the last one goes, most of them are still waiting there, each to be taken up and
    // found closed. Those it took up it answers and keeps open for a next request.
    for (int burst = 0; burst < 3; ++burst) {
        std::vector<std::unique_ptr<test::RawClient>> clients;
        for (int i = 0; i < 40; ++i) {
            clients.push_back(std::make_unique<test::RawClient>(port));
            clients.back()->send("GET /v1/health HTTP/1.1\r\n\r\n");
        }
    }

    const auto start = std::chrono::steady_clock::now();
    test::RawClient client(port);
    client.send("GET /v1/health HTTP/1.1\r\n\r\n");
    const auto answer = client.read_response(false, 20s);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(answer) << relay.err();
    EXPECT_EQ(answer->status, 200);
    // A second per failed accept would take several.
    EXPECT_LT(waited, 2s);
    std::cout << "health answered " << waited.count() << " ms after the last burst\n";
    EXPECT_FALSE(relay.wait(50ms)) << "the relay ended";
    EXPECT_EQ(relay.err(), "");
}

}  // namespace
}  // namespace tavik
