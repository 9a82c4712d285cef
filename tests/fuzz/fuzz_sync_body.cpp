// Any body either reads as a sync request or gives a reading error whose position lies inside
// the body and whose rejection is a 400 or a 422; every request read writes back to an answer
// whose length is the sum of its parts and whose rows read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "change_row.hpp"
#include "sync_body.hpp"

namespace {

void require(bool holds) {
    if (!holds)
        std::abort();
}

std::size_t decimal_length(std::int64_t value) {
    return std::to_string(value).size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto read = tavik::read_sync_request_body(body);
    if (!read.ok()) {
        const tavik::json::ReadError& error = read.error();
        require(error.offset <= size);
        require(error.line >= 1 && error.column <= error.offset);
        const tavik::BodyRejection rejection = tavik::reject_reading_error(error);
        require(rejection.status ==
                (error.category == tavik::json::ErrorCategory::data ? 422 : 400));
        require(rejection.body.find(error.text) != std::string::npos);
        return 0;
    }
    const tavik::SyncRequest& request = read.value();
    std::uint64_t rows_bytes = 0;
    tavik::SyncResponse response{request.since, {}, false};
    for (const tavik::ChangeView& row : request.changes) {
        const std::uint64_t size_of_row = tavik::compact_size(row);
        require(size_of_row == tavik::write_change_json(row).size());
        rows_bytes += size_of_row;
        response.changes.push_back(tavik::owned_copy(row));
    }
    const std::string answer = tavik::write_sync_response(response);
    const std::size_t commas = request.changes.empty() ? 0 : request.changes.size() - 1;
    require(answer.size() == 35 + decimal_length(request.since) + 5 + rows_bytes + commas);

    // The answer's rows, as a request's changes, read back to the same rows.
    const std::size_t open = answer.find('[');
    const std::size_t close = answer.rfind(']');
    const std::string again = "[\"\",\"\",0," + answer.substr(open, close - open + 1) + "]";
    auto reread = tavik::read_sync_request_body(again);
    require(reread.ok() && reread.value().changes == request.changes);
    return 0;
}
