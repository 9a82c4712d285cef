// A fault found while reading, before the caller knows its path: category, reader's text and
// byte offset. The record readers turn it into a ReadError by adding the path of the value they
// were reading. Plain values; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/cursor.hpp"
#include "json/read_error.hpp"

namespace tavik::json {

// The reader's texts for malformed or cut-off JSON.
enum class SyntaxText : std::uint8_t {
    eof_value,
    eof_list,
    eof_object,
    eof_string,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    key_must_be_string,
    trailing_comma,
    trailing_characters,
    invalid_number,
    number_out_of_range,
    control_character,
    invalid_escape,
    invalid_unicode_code_point,
    lone_leading_surrogate,
    unexpected_end_of_hex_escape,
};

std::string_view syntax_text(SyntaxText text);

struct Fault {
    ErrorCategory category;
    std::string text;
    std::size_t offset;

    static Fault syntax(SyntaxText text, std::size_t offset) {
        return Fault{ErrorCategory::syntax, std::string(syntax_text(text)), offset};
    }
    static Fault data(std::string text, std::size_t offset) {
        return Fault{ErrorCategory::data, std::move(text), offset};
    }

    // Placed in the body as sent, whatever the cursor has rewritten of it since.
    ReadError at(Path path, const Cursor& cursor) && {
        const std::size_t placed = std::min(offset, cursor.body().size());
        return ReadError::at(category, std::move(path), std::move(text), placed,
                             cursor.line_column(placed));
    }
};

// The data texts. `found` is a description of the value found, `expecting` the expectation
// text of the reading step at work.
std::string invalid_type_text(std::string_view found, std::string_view expecting);
std::string invalid_value_text(std::string_view found, std::string_view expecting);
std::string invalid_length_text(std::uint64_t count, std::string_view expecting);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);

}  // namespace tavik::json
