// Reading JSON numbers into the three kinds a record reader tells apart: an unsigned 64-bit
// integer, a negative 64-bit integer, or a double for everything else (fractions, exponents,
// -0 and integers beyond 64 bits). Any thread; the cursor belongs to the caller.
#pragma once

#include <cstdint>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

struct Number {
    enum class Kind { unsigned_integer, negative_integer, floating };

    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;  // kind unsigned_integer: 0 to 18446744073709551615
    std::int64_t negative_value = 0;   // kind negative_integer: -9223372036854775808 to -1
    double floating_value = 0;         // kind floating
};

// Reads the number that starts at the cursor (a minus sign or a digit); the cursor ends after
// its last byte. A magnitude beyond double gives "number out of range".
Result<Number, Fault> read_number(Cursor& cursor);

// Checks the number's grammar only: a value that is skipped has no range to keep.
Result<Ok, Fault> skip_number(Cursor& cursor);

}  // namespace tavik::json
