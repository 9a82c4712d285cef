// The description of the value found, the first half of "invalid type: {}, expected {}": what
// a reading step met where it wanted something else. Texts returned by value; any thread.
#pragma once

#include <string>
#include <string_view>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "json/number_reader.hpp"
#include "result.hpp"

namespace tavik::json {

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string describe_number(const Number& number);

// "floating point `{}`": shortest digits that read back to the same double, never in exponent
// form, ".0" after a whole number (1.0, -0.0, 18446744073709552000.0).
std::string describe_floating(double value);

// "string \"{}\"" with quotation marks, backslashes and control characters escaped.
std::string describe_string(std::string_view text);

// Describes the value that begins at the cursor (whitespace already skipped, not at the end).
// A scalar is read whole, so the cursor ends after it; an array or object is only named
// ("sequence", "map") and left unread. A byte that begins no value gives "expected value".
Result<std::string, Fault> describe_value_found(Cursor& cursor);

// The data fault for a value of the wrong type at the cursor: "invalid type: {}, expected {}"
// at the offset after what was read, or the syntax fault met while reading it.
Fault invalid_type_at(Cursor& cursor, std::string_view expecting);

}  // namespace tavik::json
