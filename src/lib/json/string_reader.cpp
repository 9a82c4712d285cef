#include "json/string_reader.hpp"

#include <bit>
#include <cstdint>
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

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (code_point >> 6)),
                               static_cast<char>(0x80 | (code_point & 0x3F))};
        out.append(bytes, 2);
    } else if (code_point < 0x10000) {
        const char bytes[3] = {static_cast<char>(0xE0 | (code_point >> 12)),
                               static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (code_point & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[4] = {static_cast<char>(0xF0 | (code_point >> 18)),
                               static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
                               static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (code_point & 0x3F))};
        out.append(bytes, 4);
    }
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
    char plain;
    switch (kind) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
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
        default:
            return Err{Fault::syntax(SyntaxText::invalid_escape, at)};
    }
    if constexpr (kKeep)
        out->push_back(plain);
    return Ok{};
}

template <bool kKeep>
Result<Ok, Fault> scan_string(Cursor& cursor, std::string* out) {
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

}  // namespace tavik::json
