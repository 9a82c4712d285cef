// Reading JSON strings: escapes decoded (surrogate pairs joined), raw control bytes refused, raw
// bytes checked as UTF-8. The text is either copied out of the body into the caller's string or
// left in the body as a view. Any thread; the cursor and the output belong to the caller.
#pragma once

#include <string>
#include <string_view>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

// Reads the string whose opening quotation mark is at the cursor into `out` (replacing what it
// held) and leaves the cursor after the closing quotation mark.
Result<Ok, Fault> read_string(Cursor& cursor, std::string& out);

// The same checks as read_string, keeping nothing.
Result<Ok, Fault> skip_string(Cursor& cursor);

// The same checks as read_string; `out` becomes a view of the text in the body. A string
// without escapes is taken as it stands; one with escapes is decoded in place, which needs a
// cursor over a writable body.
Result<Ok, Fault> read_string_in_place(Cursor& cursor, std::string_view& out);

}  // namespace tavik::json
