// Reading the literals null, true and false. Any thread; the cursor belongs to the caller.
#pragma once

#include <string_view>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

// Reads `word` ("null", "true" or "false") whose first letter is at the cursor; the cursor ends
// after its last letter. A wrong letter gives "expected ident" just after it.
inline Result<Ok, Fault> read_literal(Cursor& cursor, std::string_view word) {
    const std::string_view body = cursor.body();
    std::size_t at = cursor.offset() + 1;
    for (std::size_t i = 1; i < word.size(); ++i, ++at) {
        if (at == body.size())
            return Err{Fault::syntax(SyntaxText::eof_value, at)};
        if (body[at] != word[i])
            return Err{Fault::syntax(SyntaxText::expected_ident, at + 1)};
    }
    cursor.move_to(at);
    return Ok{};
}

}  // namespace tavik::json
