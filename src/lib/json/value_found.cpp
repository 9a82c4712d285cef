#include "json/value_found.hpp"

#include <charconv>
#include <cstdlib>

#include "json/literal_reader.hpp"
#include "json/string_reader.hpp"

namespace tavik::json {

std::string describe_number(const Number& number) {
    switch (number.kind) {
        case Number::Kind::unsigned_integer:
            return "integer `" + std::to_string(number.unsigned_value) + "`";
        case Number::Kind::negative_integer:
            return "integer `" + std::to_string(number.negative_value) + "`";
        case Number::Kind::floating:
            break;
    }
    return describe_floating(number.floating_value);
}

std::string describe_floating(double value) {
    // The scientific form carries the shortest round-trip digits: [-]d[.ddd]e±XX.
    char scientific[64];
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                       std::chars_format::scientific);
    const std::string_view form(scientific, static_cast<std::size_t>(written.ptr - scientific));
    const std::size_t mark = form.find('e');
    std::string_view mantissa = form.substr(0, mark);
    const int exponent = std::atoi(std::string(form.substr(mark + 1)).c_str());

    std::string out = "floating point `";
    if (!mantissa.empty() && mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    const auto count = static_cast<int>(digits.size());
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    out += '`';
    return out;
}

std::string describe_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\0':
                out += "\\0";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        unsigned code = 0;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            code = static_cast<unsigned char>(text[i + 1]);  // U+0080 to U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\u{";
        if (code >= 0x10)
            out += kHex[code >> 4];
        out += kHex[code & 0xF];
        out += '}';
    }
    out += '"';
    return out;
}

Result<std::string, Fault> describe_value_found(Cursor& cursor) {
    switch (cursor.peek()) {
        case '[':
            return std::string("sequence");
        case '{':
            return std::string("map");
        case 'n': {
            auto read = read_literal(cursor, "null");
            if (!read)
                return Err{std::move(read).error()};
            return std::string("null");
        }
        case 't': {
            auto read = read_literal(cursor, "true");
            if (!read)
                return Err{std::move(read).error()};
            return std::string("boolean `true`");
        }
        case 'f': {
            auto read = read_literal(cursor, "false");
            if (!read)
                return Err{std::move(read).error()};
            return std::string("boolean `false`");
        }
        case '"': {
            std::string text;
            auto read = read_string(cursor, text);
            if (!read)
                return Err{std::move(read).error()};
            return describe_string(text);
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
            auto number = read_number(cursor);
            if (!number)
                return Err{std::move(number).error()};
            return describe_number(number.value());
        }
        default:
            break;
    }
    return Err{Fault::syntax(SyntaxText::expected_value, cursor.after_peek())};
}

Fault invalid_type_at(Cursor& cursor, std::string_view expecting) {
    auto found = describe_value_found(cursor);
    if (!found)
        return std::move(found).error();
    return Fault::data(invalid_type_text(found.value(), expecting), cursor.offset());
}

}  // namespace tavik::json
