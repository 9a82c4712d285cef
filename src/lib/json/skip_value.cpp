#include "json/skip_value.hpp"

#include <string>

#include "json/literal_reader.hpp"
#include "json/number_reader.hpp"
#include "json/punctuation.hpp"
#include "json/string_reader.hpp"

namespace tavik::json {
namespace {

// Skips a scalar that begins at the cursor.
Result<Ok, Fault> skip_scalar(Cursor& cursor, int first) {
    switch (first) {
        case 'n':
            return read_literal(cursor, "null");
        case 't':
            return read_literal(cursor, "true");
        case 'f':
            return read_literal(cursor, "false");
        case '"':
            return skip_string(cursor);
        default:
            break;
    }
    if (first == '-' || (first >= '0' && first <= '9'))
        return skip_number(cursor);
    return Err{Fault::syntax(SyntaxText::expected_value, cursor.after_peek())};
}

}  // namespace

Result<Ok, Fault> skip_value(Cursor& cursor) {
    std::string open;  // '[' or '{' for each array or object entered and not yet closed
    for (;;) {
        // At the start of a value.
        const int first = cursor.skip_whitespace();
        if (first == kEndOfBody)
            return Err{Fault::syntax(SyntaxText::eof_value, cursor.offset())};
        bool just_opened = false;
        if (first == '[' || first == '{') {
            open.push_back(static_cast<char>(first));
            cursor.advance();
            just_opened = true;
        } else {
            auto skipped = skip_scalar(cursor, first);
            if (!skipped)
                return skipped;
        }
        // Close what ends here, until a further value begins.
        for (;;) {
            if (open.empty())
                return Ok{};
            if (open.back() == '[') {
                auto more = next_array_value(cursor, just_opened);
                if (!more)
                    return Err{std::move(more).error()};
                if (more.value())
                    break;
            } else {
                auto more = next_object_key(cursor, just_opened);
                if (!more)
                    return Err{std::move(more).error()};
                if (more.value()) {
                    auto key = skip_string(cursor);
                    if (!key)
                        return key;
                    auto colon = pass_colon(cursor);
                    if (!colon)
                        return colon;
                    break;
                }
            }
            cursor.advance();  // the closing bracket or brace
            open.pop_back();
            just_opened = false;
        }
    }
}

}  // namespace tavik::json
