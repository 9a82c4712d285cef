// The punctuation between the values of arrays and objects: commas, colons, closing brackets
// and braces, with the faults of a missing, stray or trailing one. Shared by the record readers
// and by skipping. Any thread; the cursor belongs to the caller.
#pragma once

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

// Moves to the next value of an array, just after its opening bracket (`first`) or after one of
// its values. True: a value begins at the cursor. False: the cursor is at the closing bracket,
// not yet passed.
Result<bool, Fault> next_array_value(Cursor& cursor, bool first);

// Moves to the next member of an object, just after its opening brace (`first`) or after a
// member's value. True: the cursor is at the key's opening quotation mark. False: the cursor is
// at the closing brace, not yet passed.
Result<bool, Fault> next_object_key(Cursor& cursor, bool first);

// Passes the colon after a member key.
Result<Ok, Fault> pass_colon(Cursor& cursor);

// After the last value of a fixed-length array: passes the closing bracket, or says why it is
// not there ("trailing comma", "trailing characters", "EOF while parsing a list").
Result<Ok, Fault> close_fixed_array(Cursor& cursor);

// After a repeated key, which is refused before its value is looked at: passes the whitespace
// and a closing brace that follow it, so the refusal is reported after them.
void pass_repeated_key(Cursor& cursor);

}  // namespace tavik::json
