// Skipping a value the reader has no use for (an unknown member's), however deeply nested. The
// open arrays and objects are kept on a heap stack, one byte each, never on the call stack, so
// a body of nothing but opening brackets cannot overflow it. Any thread.
#pragma once

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

// Skips the value that begins at the cursor (whitespace before it allowed); the cursor ends
// after it. Every string in it is checked like a read one; numbers for their grammar only.
Result<Ok, Fault> skip_value(Cursor& cursor);

}  // namespace tavik::json
