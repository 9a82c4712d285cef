/*
 * Checks that a content-type value names JSON by strictly parsing its type, subtype and
 * parameters, then reads the whole body under the request's own limit. read_json_body tests the
 * header first, so a request of the wrong type gets 415 and its body is never read. The body
 * read's three outcomes become the body, 413, or 400 with the connection layer's text.
 */
#include "http/json_body.hpp"

#include <boost/beast/http/field.hpp>

#include "ascii.hpp"

namespace tavik::http {
namespace {

// The tchar set of HTTP tokens: letters, digits and these fifteen marks.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Reads a run of token characters at `pos`; empty when none stands there.
std::string_view take_token(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < text.size() && is_token_char(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

void skip_blanks(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
}

// A quoted parameter value: backslash escapes any visible character.
bool take_quoted(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"')
        return false;
    // Starts past the opening quote. A backslash makes the loop step over the next character, so
    // \" does not end the value. An unterminated value, or one ending on a lone backslash, gives
    // false; on success `pos` stands past the closing quote.
    for (++pos; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            if (++pos >= text.size())
                return false;
        } else if (text[pos] == '"') {
            ++pos;
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_json_content_type(std::string_view value) {
    // Any control byte other than tab, and any byte above 0x7E, refuses the whole value before
    // parsing.
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return false;
    }
    std::size_t pos = 0;
    const std::string_view type = take_token(value, pos);
    if (type.empty() || pos >= value.size() || value[pos] != '/')
        return false;
    ++pos;
    const std::string_view subtype = take_token(value, pos);
    if (subtype.empty())
        return false;
    // Each pass takes one `; name=value`. Blanks are allowed only around the semicolon, so `a/b; x
    // = 1` is refused, and so is a trailing `;` with no name.
    while (true) {
        skip_blanks(value, pos);
        if (pos == value.size())
            break;
        if (value[pos] != ';')
            return false;
        ++pos;
        skip_blanks(value, pos);
        if (take_token(value, pos).empty())
            return false;
        if (pos >= value.size() || value[pos] != '=')
            return false;
        ++pos;
        // A quote cannot begin a token, so a quoted value gives an empty token and falls through
        // to take_quoted.
        if (take_token(value, pos).empty() && !take_quoted(value, pos))
            return false;
    }
    if (!iequals_ascii(type, "application"))
        return false;
    // The last `+` splits the subtype: `Application/Problem+JSON; charset=utf-8` gives `Problem`
    // and `JSON`, and the suffix matches. Without a `+`, only `json` itself passes.
    const std::size_t plus = subtype.rfind('+');
    if (plus == std::string_view::npos)
        return iequals_ascii(subtype, "json");
    return iequals_ascii(subtype.substr(0, plus), "json") ||
           iequals_ascii(subtype.substr(plus + 1), "json");
}

boost::asio::awaitable<Result<RequestBody, Response>> read_json_body(Request& request) {
    const auto& headers = request.headers();
    const auto content_type = headers.find(boost::beast::http::field::content_type);
    if (content_type == headers.end() || !is_json_content_type(content_type->value())) {
        co_return Err{Response::with_body(
            415, kPlainText, "Expected request with `Content-Type: application/json`")};
    }
    BodyRead read = co_await request.read_body();
    switch (read.outcome) {
        case BodyRead::Outcome::complete:
            co_return std::move(read.body);
        case BodyRead::Outcome::too_large:
            co_return Err{Response::with_body(
                413, kPlainText, "Failed to buffer the request body: length limit exceeded")};
        case BodyRead::Outcome::failed:
            break;
    }
    co_return Err{Response::with_body(400, kPlainText,
                                      "Failed to buffer the request body: " + read.error_text)};
}

}  // namespace tavik::http
