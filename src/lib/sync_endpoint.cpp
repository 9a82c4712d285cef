/*
 * Serves the sync endpoint. handle_sync reads the JSON body into a SyncRequest, checks it against
 * the relay limits, runs the sync transaction on the blocking pool and turns the outcome into the
 * HTTP answer. Refusals found before the task are empty answers with a status. A database error is
 * written to stderr and answered 500. The admission permit, the body and its change views move
 * into the task together, so they live until the transaction ends.
 */
#include "sync_endpoint.hpp"

#include <cstdio>
#include <string>
#include <variant>

#include "ascii.hpp"
#include "http/json_body.hpp"

namespace tavik {
namespace {

namespace asio = boost::asio;

void print_db_error(std::string_view description) {
    std::string line = "relay db error: ";
    line.append(description).push_back('\n');
    // One write, so that lines of concurrent failures stay whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

http::Response answer_outcome(SyncOutcome outcome) {
    // The outcome is taken by value, so the page's changes can be moved into the answer.
    if (auto* page = std::get_if<SyncPage>(&outcome)) {
        SyncResponse response{page->cursor, std::move(page->changes), page->has_more};
        return http::Response::with_body(200, kJsonContentType, write_sync_response(response));
    }
    if (auto* refusal = std::get_if<ApiError>(&outcome))
        return render_api_error(*refusal);
    // The remaining case is a database error: its text goes only to stderr, and the client sees a
    // bare 500.
    print_db_error(std::get<sqlite::DbError>(outcome).description);
    return render_api_error(ApiError::Status(500));
}

}  // namespace

bool validate_change(const ChangeView& row, std::uint64_t max_payload_bytes,
                     std::uint64_t max_response_bytes) {
    // Entity and key must be non-empty; device_id may be empty.
    if (row.entity.empty() || row.entity.size() > kMaxEntityBytes)
        return false;
    if (row.key.empty() || row.key.size() > kMaxKeyBytes)
        return false;
    if (row.device_id.size() > kMaxDeviceIdBytes)
        return false;
    if (row.payload && row.payload->size() > max_payload_bytes)
        return false;
    // compact_size is the length of the written form, without writing it. The pull charges a
    // change its size plus one separator byte on top of the margin; a change accepted with less
    // room could be stored but never pulled, and every pull of its space would be refused.
    const std::uint64_t size = compact_size(row);
    // The subtraction comes after the size test, so it cannot wrap. Example: with
    // max_response_bytes 1000 and size 900, the change passes only if kResponseMargin is at most
    // 99.
    return size <= max_response_bytes && max_response_bytes - size >= kResponseMargin + 1;
}

std::optional<ApiError> check_sync_request(const SyncRequest& request, const RelayLimits& limits) {
    // A malformed space, a negative since or a bad hex digit gives 400; counts and sizes over a
    // limit give 413.
    if (request.space.size() != kSpaceLength)
        return ApiError::Status(400);
    for (char c : request.space) {
        if (hex_digit_value(c) < 0)
            return ApiError::Status(400);
    }
    if (request.since < 0)
        return ApiError::Status(400);
    if (request.changes.size() > limits.max_changes_per_request)
        return ApiError::Status(413);
    if (request.device_id.size() > kMaxDeviceIdBytes)
        return ApiError::Status(413);
    for (const ChangeView& row : request.changes) {
        if (!validate_change(row, limits.max_payload_bytes, limits.max_response_bytes)) {
            return ApiError::Status(413);
        }
    }
    return std::nullopt;
}

http::Response render_api_error(const ApiError& error) {
    return http::Response::empty(error.status);
}

Result<BlockingTask<SyncOutcome>, std::string> spawn_sync_task(
    BlockingPool& pool, const asio::any_io_executor& executor, SyncTransactionInput input) {
    return spawn_blocking(pool, executor, [input = std::move(input)]() mutable {
        return run_sync_transaction(std::move(input));
    });
}

asio::awaitable<http::Response> handle_sync(AppState state, http::Request& request) {
    PermitHandle* held = request.extensions().get<PermitHandle>();
    if (held == nullptr) {
        // Without the permit extension the request is answered 500 with a plain-text body.
        co_return http::Response::with_body(500, http::kPlainText,
                                            "Missing request extension: admission permit");
    }
    // Copied out of the extensions, since the copy is later moved into the task.
    PermitHandle permit = *held;

    SyncRequest sync;
    {
        auto body = co_await http::read_json_body(request);
        // read_json_body's error is already a complete response.
        if (!body)
            co_return std::move(body).error();
        auto read = read_sync_request_body(std::move(body).value());
        if (!read) {
            BodyRejection rejection = reject_reading_error(read.error());
            co_return http::Response::with_body(rejection.status, kPlainTextContentType,
                                                std::move(rejection.body));
        }
        // sync now owns the body. Braced initialisation below runs left to right, so space and
        // device_id are copied into strings before PushedChanges takes the body.
        sync = std::move(read).value();
    }

    // Checked before any task is spawned, so a refused request uses no pool thread.
    if (auto refusal = check_sync_request(sync, state.limits)) {
        co_return render_api_error(*refusal);
    }

    // The changes stay views into the body, which moves into the task with them.
    auto task = spawn_sync_task(
        request.blocking_pool(), request.executor(),
        SyncTransactionInput{std::string(sync.space), std::string(sync.device_id),
                             PushedChanges(std::move(sync.body), std::move(sync.changes)),
                             sync.since, std::move(permit), state.db,
                             SyncLimits::from(state.limits)});
    // A task that cannot be spawned is logged, and the connection is dropped with no answer.
    if (!task) {
        const std::string line = spawn_failure_line(task.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
        co_return http::Response::abort_connection();
    }
    std::optional<SyncOutcome> outcome = co_await task.value().wait();
    // A wait that yields no outcome is answered 500.
    if (!outcome)
        co_return render_api_error(ApiError::Status(500));
    co_return answer_outcome(std::move(*outcome));
}

}  // namespace tavik
