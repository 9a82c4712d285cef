/*
 * Checks that a fatal message is the step and the description joined by a colon and a space.
 */
#include "fatal_error.hpp"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(FatalError, MessageJoinsStepAndDescription) {
    EXPECT_EQ(fatal_message("open relay db", "unable to open database file"),
              "open relay db: unable to open database file");
}

}  // namespace
}  // namespace tavik
