/*
 * Finds and sets handler headers, names status codes, formats the date header, and writes the
 * status line and header block that come before an answer's body. serialize_head writes the
 * handler's headers first, then content-length, the optional connection line, and date last.
 */
#include "http/response.hpp"

#include <array>
#include <chrono>
#include <cstdio>

namespace tavik::http {

bool Response::has_header(std::string_view name) const {
    // Names compare byte for byte, so `Content-Type` and `content-type` are different headers
    // here.
    for (const auto& [n, v] : headers) {
        if (n == name)
            return true;
    }
    return false;
}

void Response::set_header(std::string_view name, std::string_view value) {
    // Replaces the value of the first header with exactly this name, or appends one, so repeated
    // calls keep a single entry.
    for (auto& [n, v] : headers) {
        if (n == name) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        // An unknown code gives an empty phrase, and its status line then ends in a space:
        // `HTTP/1.1 299 \r\n`.
        default:
            return "";
    }
}

std::string http_date(std::int64_t unix_seconds) {
    using namespace std::chrono;
    static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const sys_seconds t{seconds{unix_seconds}};
    // floor rounds toward the past, so a negative time lands on a day before 1970 with a time of
    // day still from 00:00:00 to 23:59:59. For 0 the text is `Thu, 01 Jan 1970 00:00:00 GMT`.
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    const weekday wd{day};
    char text[40];
    // c_encoding counts Sunday as 0, as kDays does; months run from 1 to 12, hence the minus one.
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return text;
}

std::string serialize_head(const Response& response, std::string_view date,
                           ConnectionHeader connection) {
    std::string head;
    head.reserve(160);
    head.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
    head.append(reason_phrase(response.status)).append("\r\n");
    for (const auto& [name, value] : response.headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    // Taken from the body size even when only the head is sent for HEAD, so a HEAD answer states
    // the length its GET would have.
    head.append("content-length: ").append(std::to_string(response.body.size())).append("\r\n");
    if (connection == ConnectionHeader::close)
        head.append("connection: close\r\n");
    if (connection == ConnectionHeader::keep_alive)
        head.append("connection: keep-alive\r\n");
    head.append("date: ").append(date).append("\r\n\r\n");
    return head;
}

}  // namespace tavik::http
