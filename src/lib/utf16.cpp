/*
 * Converts UTF-16 code units to UTF-8 bytes, joining each valid surrogate pair into one code point
 * and encoding every other unit on its own.
 */
#include "utf16.hpp"

namespace tavik {
namespace {

// Example: U+00E9 takes the two-byte branch, 0xC0 | 3 and 0x80 | 0x29, giving 0xC3 0xA9.
void append_code_point(std::string& out, char32_t c) {
    const auto byte = [](char32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) {
        out.push_back(byte(c));
    } else if (c < 0x800) {
        out.push_back(byte(0xC0 | (c >> 6)));
        out.push_back(byte(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(byte(0xE0 | (c >> 12)));
        out.push_back(byte(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (c & 0x3F)));
    } else {
        out.push_back(byte(0xF0 | (c >> 18)));
        out.push_back(byte(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(byte(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (c & 0x3F)));
    }
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    // Each unit yields at least one byte, so the input length is a lower bound of the output.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Example: D83D DE00 gives high 0x3D and low 0x200, so 0x10000 + 0xF600 = U+1F600,
            // written in four bytes. A high surrogate at the end, or one followed by anything
            // else, falls through as unpaired.
            const char32_t high = unit - 0xD800u, low = text[i + 1] - 0xDC00u;
            append_code_point(out, 0x10000u + ((high << 10) | low));
            ++i;
            continue;
        }
        append_code_point(out, unit);
    }
    return out;
}

}  // namespace tavik
