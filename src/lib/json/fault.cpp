/*
 * Turns the reader's fault kinds into message texts: a fixed text for each syntax kind, and data
 * texts built by joining a description of the value found with the reading step's expectation
 * text. Fault::syntax takes its text from syntax_text, and the member readers build their type and
 * value faults from the joiners; each result is a plain value.
 */
#include "json/fault.hpp"

namespace tavik::json {

// Every enumerator has its own case and returns from inside the switch.
std::string_view syntax_text(SyntaxText text) {
    switch (text) {
        case SyntaxText::eof_value:
            return "EOF while parsing a value";
        case SyntaxText::eof_list:
            return "EOF while parsing a list";
        case SyntaxText::eof_object:
            return "EOF while parsing an object";
        case SyntaxText::eof_string:
            return "EOF while parsing a string";
        case SyntaxText::expected_colon:
            return "expected `:`";
        case SyntaxText::expected_list_comma_or_end:
            return "expected `,` or `]`";
        case SyntaxText::expected_object_comma_or_end:
            return "expected `,` or `}`";
        case SyntaxText::expected_ident:
            return "expected ident";
        case SyntaxText::expected_value:
            return "expected value";
        case SyntaxText::key_must_be_string:
            return "key must be a string";
        case SyntaxText::trailing_comma:
            return "trailing comma";
        case SyntaxText::trailing_characters:
            return "trailing characters";
        case SyntaxText::invalid_number:
            return "invalid number";
        case SyntaxText::number_out_of_range:
            return "number out of range";
        case SyntaxText::control_character:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case SyntaxText::invalid_escape:
            return "invalid escape";
        case SyntaxText::invalid_unicode_code_point:
            return "invalid unicode code point";
        case SyntaxText::lone_leading_surrogate:
            return "lone leading surrogate in hex escape";
        case SyntaxText::unexpected_end_of_hex_escape:
            return "unexpected end of hex escape";
    }
    // Reached only by a value outside the enumerators, which no case matches.
    return "";
}

// The found text comes first and the expectation last; for example found "null" with "a string"
// gives "invalid type: null, expected a string".
std::string invalid_type_text(std::string_view found, std::string_view expecting) {
    std::string text = "invalid type: ";
    text += found;
    text += ", expected ";
    text += expecting;
    return text;
}

// Same shape as the type text; read_i64_value uses it for an integer of the right type but beyond
// the signed range.
std::string invalid_value_text(std::string_view found, std::string_view expecting) {
    std::string text = "invalid value: ";
    text += found;
    text += ", expected ";
    text += expecting;
    return text;
}

// The count is written in decimal: 3 with "a sequence" gives "invalid length 3, expected a
// sequence".
std::string invalid_length_text(std::uint64_t count, std::string_view expecting) {
    std::string text = "invalid length ";
    text += std::to_string(count);
    text += ", expected ";
    text += expecting;
    return text;
}

// The key is put in backticks as given, with no escaping: "id" gives "missing field `id`".
std::string missing_field_text(std::string_view key) {
    std::string text = "missing field `";
    text += key;
    text += '`';
    return text;
}

std::string duplicate_field_text(std::string_view key) {
    std::string text = "duplicate field `";
    text += key;
    text += '`';
    return text;
}

}  // namespace tavik::json
