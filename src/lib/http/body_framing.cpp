/*
 * Decides whether a request head's body framing is sound. Without transfer-encoding, the parser
 * must not have read the body as chunked. Otherwise the codings of all transfer-encoding lines are
 * scanned as one comma list, which must end in a single bare chunked.
 */
#include "http/body_framing.hpp"

#include <string_view>

#include "ascii.hpp"

namespace tavik::http {
namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool body_framing_is_sound(const boost::beast::http::fields& headers, unsigned version,
                           bool parsed_as_chunked) {
    // Gives every transfer-encoding line, in order.
    const auto [first, last] = headers.equal_range(boost::beast::http::field::transfer_encoding);
    if (first == last)
        return !parsed_as_chunked;
    // Any transfer-encoding on HTTP/1.0 is refused.
    if (version < 11)
        return false;
    // The codings of every transfer-encoding line, in order, as one list.
    int chunked_codings = 0;
    bool last_is_plain_chunked = false;
    for (auto it = first; it != last; ++it) {
        std::string_view rest = it->value();
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view member = trim_blanks(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (member.empty())
                continue;  // empty list elements are allowed and mean nothing
            // The name is the text before any parameter, so "chunked;x=1" still counts as a
            // chunked coding but is not plain.
            const std::string_view name = trim_blanks(member.substr(0, member.find(';')));
            if (iequals_ascii(name, "chunked"))
                ++chunked_codings;
            // This is set again for each non-empty member, so only the last one decides. "gzip,
            // chunked" passes, while "chunked, gzip" and "chunked, chunked" (a count of 2) fail.
            last_is_plain_chunked = iequals_ascii(member, "chunked");
        }
    }
    return last_is_plain_chunked && chunked_codings == 1 && parsed_as_chunked;
}

}  // namespace tavik::http
