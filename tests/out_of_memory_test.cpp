/*
 * Runs the out-of-memory probe once for each allocation road and checks that every run ends with
 * std::abort's exit status. Each run must write exactly one line on standard error naming the
 * requested size, and nothing on standard output. Every road asks for 2^62 bytes; only the Asio
 * handler road reports one byte more.
 */
#include <gtest/gtest.h>

#include "child_process.hpp"

namespace tavik {
namespace {

TEST(OutOfMemory, EveryAllocationRoadReportsTheSizeAndEndsAtOnce) {
    const struct Case {
        std::string road;
        std::string line;
    } cases[] = {
        {"plain", "memory allocation of 4611686018427387904 bytes failed\n"},
        {"array", "memory allocation of 4611686018427387904 bytes failed\n"},
        {"aligned", "memory allocation of 4611686018427387904 bytes failed\n"},
        {"aligned-array", "memory allocation of 4611686018427387904 bytes failed\n"},
        {"nothrow", "memory allocation of 4611686018427387904 bytes failed\n"},
        {"nothrow-aligned", "memory allocation of 4611686018427387904 bytes failed\n"},
        {"asio-aligned", "memory allocation of 4611686018427387904 bytes failed\n"},
        // The recycling allocator asks for whole chunks plus one byte of its own.
        {"asio-handler", "memory allocation of 4611686018427387905 bytes failed\n"},
    };
    for (const Case& c : cases) {
        // The road name is passed as the probe's single argument.
        test::ChildProcess probe({TAVIK_OOM_PROBE_EXE, c.road});
        const auto status = probe.wait();
        // An empty optional means the probe did not end within wait's default 30 seconds.
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, test::abort_exit_status()) << c.road;
        EXPECT_EQ(probe.err(), c.line) << c.road;
        EXPECT_EQ(probe.out(), "") << c.road;
    }
}

}  // namespace
}  // namespace tavik
