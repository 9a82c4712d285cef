// The sync request body and the sync answer body: reading a complete request body into a
// SyncRequest (or the reading error that the HTTP layer answers as a rejection), and writing a
// SyncResponse as the answer's compact JSON. Values owned by the caller; no HTTP here, and any
// thread may call these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "change_row.hpp"
#include "json/read_error.hpp"
#include "request_body.hpp"
#include "result.hpp"

namespace tavik {

// The content type of the rejection answers.
inline constexpr std::string_view kPlainTextContentType = "text/plain; charset=utf-8";
// The content type of the sync answer.
inline constexpr std::string_view kJsonContentType = "application/json";

// A read request. Its texts are views into its own body, where reading decoded them in place:
// the request costs its body and the list of views, one copy of every text. Moved, never
// copied (a copy's views would point into the original's body).
struct SyncRequest {
    std::string_view space;
    std::string_view device_id;  // JSON key "deviceId"
    std::int64_t since = 0;
    std::vector<ChangeView> changes;  // absent in the body: empty
    RequestBody body;                 // the bytes that every view above points into

    SyncRequest() = default;
    SyncRequest(SyncRequest&&) = default;
    SyncRequest& operator=(SyncRequest&&) = default;

    // The values read, not the bytes they were read from.
    friend bool operator==(const SyncRequest& a, const SyncRequest& b) {
        return a.space == b.space && a.device_id == b.device_id && a.since == b.since &&
               a.changes == b.changes;
    }
};

struct SyncResponse {
    std::int64_t cursor = 0;
    std::vector<ChangeRow> changes;
    bool has_more = false;  // JSON key "hasMore"

    friend bool operator==(const SyncResponse&, const SyncResponse&) = default;
};

// Appends "struct SyncRequest", what the request reader expects, to an error text.
void sync_request_expecting(std::string& sink);

// Reads a complete request body: an object with the members space, deviceId, since and
// optionally changes, in any order, or an array of those values in that order. Unknown members
// are skipped; nothing after the closing brace or bracket is looked at. The body becomes the
// request's own, its strings decoded in place.
Result<SyncRequest, json::ReadError> read_sync_request_body(RequestBody body);
// The same over a copy of `body`.
Result<SyncRequest, json::ReadError> read_sync_request_body(std::string_view body);

// The rejection answer for a body that does not read: 422 for a data error, 400 for a syntax
// error, the error rendered behind a fixed prefix, no line end. Sent as kPlainTextContentType.
struct BodyRejection {
    std::uint16_t status;
    std::string body;

    friend bool operator==(const BodyRejection&, const BodyRejection&) = default;
};
BodyRejection reject_reading_error(const json::ReadError& error);

// The answer body: {"cursor":..,"changes":[..],"hasMore":..}, compact, each row in the form of
// write_change_json. Sent with status 200 as kJsonContentType.
std::string write_sync_response(const SyncResponse& response);

}  // namespace tavik
