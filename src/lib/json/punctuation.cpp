/*
 * Steps over the punctuation of arrays and objects. next_array_value and next_object_key are
 * called before each element, with `first` true only for the first one. They return false at a
 * closing bracket, which they leave unconsumed, and true when a value or key begins at the cursor.
 * A fault on a byte is placed just after it; a fault at the end of the body is placed at the
 * cursor.
 */
#include "json/punctuation.hpp"

namespace tavik::json {

Result<bool, Fault> next_array_value(Cursor& cursor, bool first) {
    const int next = cursor.skip_whitespace();
    if (next == kEndOfBody)
        return Err{Fault::syntax(SyntaxText::eof_list, cursor.offset())};
    // The ']' is left at the cursor whether or not any element came before, so "[]" ends here at
    // once.
    if (next == ']')
        return false;
    // No comma comes before the first value.
    if (first)
        return true;
    if (next != ',') {
        return Err{Fault::syntax(SyntaxText::expected_list_comma_or_end, cursor.after_peek())};
    }
    cursor.advance();
    const int value = cursor.skip_whitespace();
    // After the comma a value must follow: "[1,]" gives "trailing comma" after the ']'.
    if (value == ']')
        return Err{Fault::syntax(SyntaxText::trailing_comma, cursor.after_peek())};
    if (value == kEndOfBody)
        return Err{Fault::syntax(SyntaxText::eof_value, cursor.offset())};
    return true;
}

Result<bool, Fault> next_object_key(Cursor& cursor, bool first) {
    int next = cursor.skip_whitespace();
    if (next == kEndOfBody)
        return Err{Fault::syntax(SyntaxText::eof_object, cursor.offset())};
    if (next == '}')
        return false;
    // From the second member on, a comma must come before the key; "{"a":1,}" gives "trailing
    // comma".
    if (!first) {
        if (next != ',') {
            return Err{
                Fault::syntax(SyntaxText::expected_object_comma_or_end, cursor.after_peek())};
        }
        cursor.advance();
        next = cursor.skip_whitespace();
        if (next == '}')
            return Err{Fault::syntax(SyntaxText::trailing_comma, cursor.after_peek())};
        if (next == kEndOfBody)
            return Err{Fault::syntax(SyntaxText::eof_value, cursor.offset())};
    }
    // The cursor is left on the opening quote, for the key's string reader.
    if (next != '"')
        return Err{Fault::syntax(SyntaxText::key_must_be_string, cursor.after_peek())};
    return true;
}

Result<Ok, Fault> pass_colon(Cursor& cursor) {
    const int next = cursor.skip_whitespace();
    if (next == ':') {
        cursor.advance();
        return Ok{};
    }
    if (next == kEndOfBody)
        return Err{Fault::syntax(SyntaxText::eof_object, cursor.offset())};
    return Err{Fault::syntax(SyntaxText::expected_colon, cursor.after_peek())};
}

// Closes an array once all its expected elements are read. The ']' is consumed, and a comma
// followed by ']' is a trailing comma. Anything else, such as a further element after a comma, is
// "trailing characters", placed after the byte at the cursor.
Result<Ok, Fault> close_fixed_array(Cursor& cursor) {
    const int next = cursor.skip_whitespace();
    if (next == ']') {
        cursor.advance();
        return Ok{};
    }
    if (next == kEndOfBody)
        return Err{Fault::syntax(SyntaxText::eof_list, cursor.offset())};
    if (next == ',') {
        cursor.advance();
        if (cursor.skip_whitespace() == ']') {
            return Err{Fault::syntax(SyntaxText::trailing_comma, cursor.after_peek())};
        }
    }
    return Err{Fault::syntax(SyntaxText::trailing_characters, cursor.after_peek())};
}

// A '}' is consumed if it is next; otherwise nothing moves and no fault is given.
void pass_repeated_key(Cursor& cursor) {
    if (cursor.skip_whitespace() == '}')
        cursor.advance();
}

}  // namespace tavik::json
