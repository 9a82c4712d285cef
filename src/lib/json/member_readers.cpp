/*
 * Reads one field value of a known type: each reader skips whitespace, chooses by the first byte,
 * and passes the value to the string, literal or number reader. A first byte that cannot start the
 * wanted type gives a data fault through invalid_type_at. The end of the body where the value
 * should be is a syntax fault, "EOF while parsing a value", not a type fault.
 */
#include "json/member_readers.hpp"

#include <limits>

#include "json/literal_reader.hpp"
#include "json/number_reader.hpp"
#include "json/string_reader.hpp"
#include "json/value_found.hpp"

namespace tavik::json {
namespace {

// After skip_whitespace has hit the end, the cursor's offset is the body's size, so the fault is
// placed at the end.
Fault end_of_body(const Cursor& cursor) {
    return Fault::syntax(SyntaxText::eof_value, cursor.offset());
}

}  // namespace

Result<Ok, Fault> read_string_value(Cursor& cursor, std::string_view& out) {
    const int first = cursor.skip_whitespace();
    if (first == '"')
        return read_string_in_place(cursor, out);
    if (first == kEndOfBody)
        return Err{end_of_body(cursor)};
    return Err{invalid_type_at(cursor, kExpectingString)};
}

Result<Ok, Fault> read_optional_string_value(Cursor& cursor, std::optional<std::string_view>& out) {
    const int first = cursor.skip_whitespace();
    // `out` is reset before the letters are checked, so it is empty even when "null" turns out to
    // be misspelt.
    if (first == 'n') {
        out.reset();
        return read_literal(cursor, "null");
    }
    if (first == '"')
        return read_string_in_place(cursor, out.emplace());
    if (first == kEndOfBody)
        return Err{end_of_body(cursor)};
    return Err{invalid_type_at(cursor, kExpectingString)};
}

Result<std::int64_t, Fault> read_i64_value(Cursor& cursor) {
    const int first = cursor.skip_whitespace();
    if (first == kEndOfBody)
        return Err{end_of_body(cursor)};
    // Only a minus sign or a digit goes on to read_number, whose scan reads the byte at the cursor
    // without checking it first; any other byte is the wrong type.
    if (first != '-' && (first < '0' || first > '9')) {
        return Err{invalid_type_at(cursor, kExpectingI64)};
    }
    auto number = read_number(cursor);
    if (!number)
        return Err{std::move(number).error()};
    const Number& found = number.value();
    switch (found.kind) {
        case Number::Kind::negative_integer:
            return found.negative_value;
        case Number::Kind::unsigned_integer:
            // Integers from 9223372036854775808 to 18446744073709551615 have the right type but
            // are too large, so they get "invalid value" placed after the number.
            if (found.unsigned_value <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return static_cast<std::int64_t>(found.unsigned_value);
            }
            return Err{Fault::data(invalid_value_text(describe_number(found), kExpectingI64),
                                   cursor.offset())};
        // A fraction, an exponent, -0 or an integer beyond 64 bits leaves the switch and becomes
        // "invalid type" below.
        case Number::Kind::floating:
            break;
    }
    return Err{
        Fault::data(invalid_type_text(describe_number(found), kExpectingI64), cursor.offset())};
}

Result<bool, Fault> read_bool_value(Cursor& cursor) {
    const int first = cursor.skip_whitespace();
    // The first letter decides the word to check, so "fals" at the end of the body gives "EOF
    // while parsing a value" and "tree" gives "expected ident".
    if (first == 't' || first == 'f') {
        const bool value = first == 't';
        auto read = read_literal(cursor, value ? "true" : "false");
        if (!read)
            return Err{std::move(read).error()};
        return value;
    }
    if (first == kEndOfBody)
        return Err{end_of_body(cursor)};
    return Err{invalid_type_at(cursor, kExpectingBoolean)};
}

}  // namespace tavik::json
