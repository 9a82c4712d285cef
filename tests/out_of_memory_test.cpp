#include <gtest/gtest.h>

#include "child_process.hpp"

namespace tavik {
namespace {

TEST(OutOfMemory, ReportsTheSizeAndEndsAtOnce) {
    test::ChildProcess probe({TAVIK_OOM_PROBE_EXE});
    const auto status = probe.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 128 + SIGABRT);
    EXPECT_EQ(probe.err(), "memory allocation of 4611686018427387904 bytes failed\n");
    EXPECT_EQ(probe.out(), "");
}

}  // namespace
}  // namespace tavik
