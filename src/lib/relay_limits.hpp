// The eleven fixed limits of the relay, filled once at start-up and copied into AppState.
// Every value is an unsigned 64-bit count in the unit its comment names.
#pragma once

#include <cstdint>

namespace tavik {

struct RelayLimits {
    std::uint64_t max_body_bytes;           // bytes: largest request body on any route
    std::uint64_t max_changes_per_request;  // changes in one sync request
    std::uint64_t max_payload_bytes;        // UTF-8 bytes of one pushed payload
    std::uint64_t max_rows_per_space;       // rows of the change log held by one space
    std::uint64_t max_spaces;               // spaces holding at least one row
    std::uint64_t max_total_rows;           // rows of the change log in the whole store
    std::uint64_t max_total_bytes;          // payload bytes of the whole store
    std::uint64_t max_bytes_per_space;      // payload bytes of one space
    std::uint64_t page_size;                // changes in one sync answer
    std::uint64_t max_response_bytes;       // compact JSON bytes of the changes of one answer
    std::uint64_t max_in_flight;            // sync requests admitted at the same time
};

// The values the relay runs with; nothing changes them.
inline constexpr RelayLimits kRelayLimits{
    .max_body_bytes = 4194304,
    .max_changes_per_request = 2000,
    .max_payload_bytes = 262144,
    .max_rows_per_space = 50000,
    .max_spaces = 10000,
    .max_total_rows = 500000,
    .max_total_bytes = 536870912,
    .max_bytes_per_space = 33554432,
    .page_size = 500,
    .max_response_bytes = 2097152,
    .max_in_flight = 8,
};

}  // namespace tavik
