#include "json/string_reader.hpp"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tavik::json {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// High bit set in each byte of `word` that ends a plain run: a quotation mark, a backslash, a
// control byte or a non-ASCII byte. Bits above the first marked byte may be spurious; the first
// one is exact, which is all the scan uses.
inline std::uint64_t stop_bytes(std::uint64_t word) {
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
    const std::uint64_t is_quote = (quote - kOnes) & ~quote;
    const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
    return (below_space | is_quote | is_backslash | word) & kHighs;
}

// Writes `code_point` as UTF-8 at `out`; returns the bytes written (1 to 4).
std::size_t encode_utf8(char* out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    char bytes[4];
    out.append(bytes, encode_utf8(bytes, code_point));
}

// The byte that a one-letter escape stands for; -1 for 'u' and for letters that escape nothing.
int plain_of_escape(char kind) {
    switch (kind) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
    }
}

// The value of four hex digits already checked.
std::uint32_t checked_hex4(const char* digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 4) | static_cast<std::uint32_t>(hex_digit_value(digits[i]));
    return value;
}

// Decodes the escapes of a string that reading has already checked, in place: every escape is
// longer than what it stands for, so the text only shrinks. Returns the decoded length.
std::size_t decode_in_place(char* text, std::size_t length) {
    std::size_t from = 0;
    std::size_t to = 0;
    while (from < length) {
        const void* backslash = std::memchr(text + from, '\\', length - from);
        const std::size_t plain_end =
            backslash == nullptr
                ? length
                : static_cast<std::size_t>(static_cast<const char*>(backslash) - text);
        std::memmove(text + to, text + from, plain_end - from);
        to += plain_end - from;
        from = plain_end;
        if (from == length)
            break;
        const char kind = text[from + 1];
        from += 2;
        if (kind != 'u') {
            text[to++] = static_cast<char>(plain_of_escape(kind));
            continue;
        }
        std::uint32_t code_point = checked_hex4(text + from);
        from += 4;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            // The trailing surrogate's escape follows at once: backslash, u, four digits.
            code_point =
                0x10000 + ((code_point - 0xD800) << 10) + (checked_hex4(text + from + 2) - 0xDC00);
            from += 6;
        }
        to += encode_utf8(text + to, code_point);
    }
    return to;
}

// Four hex digits at `at`; on success `at` is past them.
Result<std::uint32_t, Fault> read_hex4(std::string_view body, std::size_t& at) {
    if (body.size() - at < 4)
        return Err{Fault::syntax(SyntaxText::eof_string, body.size())};
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(body[at]);
        ++at;
        if (digit < 0)
            return Err{Fault::syntax(SyntaxText::invalid_escape, at)};
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The escape whose backslash was just passed; `at` is at the byte after the backslash.
template <bool kKeep>
Result<Ok, Fault> read_escape(std::string_view body, std::size_t& at, std::string* out) {
    if (at == body.size())
        return Err{Fault::syntax(SyntaxText::eof_string, at)};
    const char kind = body[at++];
    switch (kind) {
        case 'u': {
            auto first = read_hex4(body, at);
            if (!first)
                return Err{std::move(first).error()};
            std::uint32_t code_point = first.value();
            if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                return Err{Fault::syntax(SyntaxText::lone_leading_surrogate, at)};
            }
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                // A leading surrogate must be followed at once by the escape of a trailing one.
                for (const char expected : {'\\', 'u'}) {
                    if (at == body.size())
                        return Err{Fault::syntax(SyntaxText::eof_string, at)};
                    if (body[at++] != expected) {
                        return Err{Fault::syntax(SyntaxText::unexpected_end_of_hex_escape, at)};
                    }
                }
                auto second = read_hex4(body, at);
                if (!second)
                    return Err{std::move(second).error()};
                if (second.value() < 0xDC00 || second.value() > 0xDFFF) {
                    return Err{Fault::syntax(SyntaxText::lone_leading_surrogate, at)};
                }
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (second.value() - 0xDC00);
            }
            if constexpr (kKeep)
                append_utf8(*out, code_point);
            return Ok{};
        }
        default: {
            const int plain = plain_of_escape(kind);
            if (plain < 0)
                return Err{Fault::syntax(SyntaxText::invalid_escape, at)};
            if constexpr (kKeep)
                out->push_back(static_cast<char>(plain));
            return Ok{};
        }
    }
}

// `escaped`, when given, is set once the string holds an escape.
template <bool kKeep>
Result<Ok, Fault> scan_string(Cursor& cursor, std::string* out, bool* escaped = nullptr) {
    const std::string_view body = cursor.body();
    const char* const data = body.data();
    const std::size_t size = body.size();
    std::size_t at = cursor.offset() + 1;  // past the opening quotation mark
    std::size_t run_from = at;             // first byte not yet copied out
    bool bad_utf8 = false;
    if constexpr (kKeep)
        out->clear();
    for (;;) {
        if constexpr (std::endian::native == std::endian::little) {
            while (size - at >= 8) {
                std::uint64_t word;
                std::memcpy(&word, data + at, 8);
                const std::uint64_t stops = stop_bytes(word);
                if (stops != 0) {
                    at += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
                    break;
                }
                at += 8;
            }
        }
        if (at == size)
            return Err{Fault::syntax(SyntaxText::eof_string, size)};
        const unsigned char c = static_cast<unsigned char>(data[at]);
        if (c == '"') {
            if constexpr (kKeep)
                out->append(data + run_from, at - run_from);
            ++at;
            cursor.move_to(at);
            // Bad UTF-8 is reported once the string is complete, so that a cut-off or
            // otherwise broken string gives its own fault first.
            if (bad_utf8)
                return Err{Fault::syntax(SyntaxText::invalid_unicode_code_point, at)};
            return Ok{};
        }
        if (c == '\\') {
            if constexpr (kKeep)
                out->append(data + run_from, at - run_from);
            if (escaped != nullptr)
                *escaped = true;
            ++at;
            auto escape = read_escape<kKeep>(body, at, out);
            if (!escape)
                return escape;
            run_from = at;
            continue;
        }
        if (c < 0x20)
            return Err{Fault::syntax(SyntaxText::control_character, at + 1)};
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(body, at);
            if (length == 0) {
                bad_utf8 = true;
                ++at;
            } else {
                at += length;
            }
            continue;
        }
        ++at;
    }
}

}  // namespace

Result<Ok, Fault> read_string(Cursor& cursor, std::string& out) {
    return scan_string<true>(cursor, &out);
}

Result<Ok, Fault> skip_string(Cursor& cursor) {
    return scan_string<false>(cursor, nullptr);
}

Result<Ok, Fault> read_string_in_place(Cursor& cursor, std::string_view& out) {
    const std::size_t open = cursor.offset();
    bool escaped = false;
    if (auto scanned = scan_string<false>(cursor, nullptr, &escaped); !scanned)
        return scanned;
    const std::size_t text_from = open + 1;
    const std::size_t text_length = cursor.offset() - 1 - text_from;
    if (!escaped) {
        out = cursor.body().substr(text_from, text_length);
        return Ok{};
    }
    char* const body = cursor.writable();
    if (body == nullptr)
        std::abort();  // a caller's error: escapes are decoded only in a writable body
    cursor.before_rewrite(open, cursor.offset());
    out = std::string_view(body + text_from, decode_in_place(body + text_from, text_length));
    return Ok{};
}

}  // namespace tavik::json
