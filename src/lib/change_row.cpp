#include "change_row.hpp"

#include <array>
#include <charconv>

namespace tavik {
namespace {

// Bytes each input byte takes inside a written JSON string: 1, 2 for the seven one-letter
// escapes, 6 for the other control bytes (\u00XX).
constexpr std::array<std::uint8_t, 256> kEscapedWidth = [] {
    std::array<std::uint8_t, 256> width{};
    for (int b = 0; b < 256; ++b) width[b] = b < 0x20 ? 6 : 1;
    for (int b : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) width[b] = 2;
    return width;
}();

std::uint64_t string_size(std::string_view text) {
    std::uint64_t size = 2;
    for (unsigned char c : text) size += kEscapedWidth[c];
    return size;
}

std::uint64_t decimal_size(std::int64_t value) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    std::uint64_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits + (value < 0 ? 1 : 0);
}

void append_decimal(std::string& out, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (kEscapedWidth[c] == 1) continue;
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + plain_from, text.size() - plain_from);
    out.push_back('"');
}

void append_change_json(std::string& out, const ChangeRow& row) {
    out.append("{\"entity\":");
    append_json_string(out, row.entity);
    out.append(",\"key\":");
    append_json_string(out, row.key);
    out.append(",\"payload\":");
    if (row.payload) {
        append_json_string(out, *row.payload);
    } else {
        out.append("null");
    }
    out.append(",\"updatedAt\":");
    append_decimal(out, row.updated_at);
    out.append(row.deleted ? ",\"deleted\":true" : ",\"deleted\":false");
    out.append(",\"deviceId\":");
    append_json_string(out, row.device_id);
    out.push_back('}');
}

std::string write_change_json(const ChangeRow& row) {
    std::string out;
    out.reserve(128);
    append_change_json(out, row);
    return out;
}

std::uint64_t compact_size(const ChangeRow& row) {
    // 65 fixed bytes: two braces, six quoted keys (52), six colons and five commas.
    return 65 + string_size(row.entity) + string_size(row.key) +
           (row.payload ? string_size(*row.payload) : 4) + decimal_size(row.updated_at) +
           (row.deleted ? 4 : 5) + string_size(row.device_id);
}

}  // namespace tavik
