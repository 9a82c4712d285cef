/*
 * Checks what build_app_state gives: an admission semaphore holding the limits' max_in_flight
 * permits, copies of an AppState that share that semaphore and the database connection with its
 * mutex, and limits held by value, so the caller's later edits to its own RelayLimits never reach
 * a built state.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "relay_limits.hpp"
#include "test_support.hpp"

namespace tavik {
namespace {

using test::exec;
using test::open_store;
using test::query_int;
using test::TempDir;

class AppStateTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Each test gets a fresh database file in its own temporary directory, built with the relay's
    // default limits.
    AppState state = build_app_state(open_store(dir.file("relay.db")), kRelayLimits);
};

TEST_F(AppStateTest, AdmissionStartsWithMaxInFlightPermits) {
    EXPECT_EQ(state.admission->available(), 8u);
}

TEST_F(AppStateTest, CopiesShareTheSemaphore) {
    const AppState copy = state;
    auto permit = state.admission->try_acquire();
    ASSERT_TRUE(permit.has_value());
    EXPECT_EQ(copy.admission->available(), 7u);
    permit.reset();
    EXPECT_EQ(copy.admission->available(), 8u);
}

TEST_F(AppStateTest, CopiesShareTheConnectionAndItsMutex) {
    const AppState copy = state;
    {
        std::lock_guard lock(state.db->mutex);
        exec(state.db->connection, "CREATE TABLE seen (x); INSERT INTO seen VALUES (1);");
        // try_lock from the holding thread would be undefined; ask from another one.
        auto locked_elsewhere = std::async(std::launch::async, [&copy] {
            const bool got = copy.db->mutex.try_lock();
            if (got)
                copy.db->mutex.unlock();
            return got;
        });
        // False shows that the copy's mutex is the very one state holds on this thread.
        EXPECT_FALSE(locked_elsewhere.get());
    }
    std::lock_guard lock(copy.db->mutex);
    EXPECT_EQ(query_int(copy.db->connection, "SELECT COUNT(*) FROM seen"), 1);
}

TEST_F(AppStateTest, LaterChangesToTheCallersLimitsDoNotReachTheState) {
    RelayLimits limits = kRelayLimits;
    limits.max_in_flight = 2;
    AppState built = build_app_state(open_store(dir.file("other.db")), limits);
    const AppState copy = built;
    limits.page_size = 1;
    limits.max_in_flight = 100;
    // Page size 500 and two permits were fixed at build time; setting page_size to 1 and
    // max_in_flight to 100 afterwards changed only the caller's local struct.
    EXPECT_EQ(built.limits.page_size, 500u);
    EXPECT_EQ(copy.limits.page_size, 500u);
    EXPECT_EQ(copy.limits.max_in_flight, 2u);
    EXPECT_EQ(copy.admission->available(), 2u);
}

}  // namespace
}  // namespace tavik
