// Reading JSON strings: escapes decoded (surrogate pairs joined), raw control bytes refused, raw
// bytes checked as UTF-8. The text is copied out of the body once, into the caller's string.
// Any thread; the cursor and the output belong to the caller.
#pragma once

#include <string>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

// Reads the string whose opening quotation mark is at the cursor into `out` (replacing what it
// held) and leaves the cursor after the closing quotation mark.
Result<Ok, Fault> read_string(Cursor& cursor, std::string& out);

// The same checks as read_string, keeping nothing.
Result<Ok, Fault> skip_string(Cursor& cursor);

}  // namespace tavik::json
