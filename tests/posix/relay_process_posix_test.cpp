// The executable meeting what only a POSIX command line can carry: bytes that are not UTF-8.
#include <gtest/gtest.h>

#include "relay_executable.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

TEST(RelayProcessPosix, ArgumentBytesThatAreNotUtf8AreFatal) {
    test::TempDir dir;
    test::expect_unreadable_argument({"--host", "\xff"}, "argument 2 is not valid UTF-8: \"\\xff\"",
                                     dir.path().string());
    test::expect_unreadable_argument({"--db", "x\xc0\xaf.db"},
                                     "argument 2 is not valid UTF-8: \"x\\xc0\\xaf.db\"",
                                     dir.path().string());
}

}  // namespace
}  // namespace tavik
