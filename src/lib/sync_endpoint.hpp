// The handler of POST /v1/sync: reads and checks the request, runs the sync transaction on the
// pool for blocking work and turns its outcome into the answer. Runs on the request's
// connection strand and never blocks it; the database is touched only by the pool thread.
#pragma once

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "api_error.hpp"
#include "app_state.hpp"
#include "blocking_task.hpp"
#include "change_row.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "sync_body.hpp"
#include "sync_transaction.hpp"

namespace tavik {

// Bounds of the checks that are not limits of RelayLimits.
inline constexpr std::size_t kSpaceLength = 64;
inline constexpr std::size_t kMaxDeviceIdBytes = 64;
inline constexpr std::size_t kMaxEntityBytes = 32;
inline constexpr std::size_t kMaxKeyBytes = 256;
// Room kept in an answer for everything around one change.
inline constexpr std::uint64_t kResponseMargin = 128;

boost::asio::awaitable<http::Response> handle_sync(AppState state, http::Request& request);

// True when a pushed change keeps every bound on its fields and its compact size.
bool validate_change(const ChangeView& row, std::uint64_t max_payload_bytes,
                     std::uint64_t max_response_bytes);
inline bool validate_change(const ChangeRow& row, std::uint64_t max_payload_bytes,
                            std::uint64_t max_response_bytes) {
    return validate_change(view_of(row), max_payload_bytes, max_response_bytes);
}

// The first check of a read request that fails, in the order the checks are made.
std::optional<ApiError> check_sync_request(const SyncRequest& request, const RelayLimits& limits);

// Starts the transaction on a pool thread; fails with the system's description when the pool
// can start no thread for it.
Result<BlockingTask<SyncOutcome>, std::string> spawn_sync_task(
    BlockingPool& pool, const boost::asio::any_io_executor& executor, SyncTransactionInput input);

// A bare status with an empty body.
http::Response render_api_error(const ApiError& error);

}  // namespace tavik
