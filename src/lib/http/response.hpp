// An HTTP answer as handlers build it, and its serialisation onto the wire. The connection adds
// content-length, date and, where needed, connection headers; handlers add only their own.
// Plain values: any thread may build or write one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::http {

struct Response {
    std::uint16_t status = 200;
    // Header names are written exactly as given: lower case throughout the relay.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set when the request must end its connection without any answer.
    bool close_without_answer = false;

    static Response empty(std::uint16_t status) { return Response{status, {}, {}, false}; }
    static Response with_body(std::uint16_t status, std::string_view content_type,
                              std::string body) {
        return Response{
            status, {{"content-type", std::string(content_type)}}, std::move(body), false};
    }
    static Response abort_connection() { return Response{500, {}, {}, true}; }

    bool has_header(std::string_view name) const;
    void set_header(std::string_view name, std::string_view value);
};

// "Reason" phrase of the status line; empty for codes the relay never sends.
std::string_view reason_phrase(std::uint16_t status);

// The IMF-fixdate of the `date` header for a time in whole seconds since 1970 (UTC).
std::string http_date(std::int64_t unix_seconds);

// How the connection ends after this answer, as far as the headers must say.
enum class ConnectionHeader { none, close, keep_alive };

// The status line and all headers, ending with the blank line; the body is sent after it.
std::string serialize_head(const Response& response, std::string_view date,
                           ConnectionHeader connection);

}  // namespace tavik::http
