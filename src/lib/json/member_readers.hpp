// Reading one value of a known type, the rule of a record's field: a string, an optional
// string, a signed 64-bit integer or a boolean. Anything else gives the data fault with the
// value found and the step's expectation text. Any thread; the cursor belongs to the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/cursor.hpp"
#include "json/fault.hpp"
#include "result.hpp"

namespace tavik::json {

inline constexpr std::string_view kExpectingString = "a string";
inline constexpr std::string_view kExpectingI64 = "i64";
inline constexpr std::string_view kExpectingBoolean = "a boolean";
inline constexpr std::string_view kExpectingSequence = "a sequence";

// The position of `key` among a record's member keys, compared byte for byte; keys.size()
// for a key that is none of them.
template <std::size_t N>
constexpr std::size_t index_of_key(const std::array<std::string_view, N>& keys,
                                   std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (keys[i] == key)
            return i;
    }
    return N;
}

// Each reader skips the whitespace before its value and leaves the cursor after the value.

// Strings are read in place (read_string_in_place): `out` views the text in the body.
Result<Ok, Fault> read_string_value(Cursor& cursor, std::string_view& out);

// null leaves `out` empty; a string fills it.
Result<Ok, Fault> read_optional_string_value(Cursor& cursor, std::optional<std::string_view>& out);

// An integer without fraction or exponent from -9223372036854775808 to 9223372036854775807.
// A larger integer up to 18446744073709551615 gives "invalid value"; any other number
// (-0, 1.0, 1e3, beyond 64 bits) "invalid type" with its floating-point description.
Result<std::int64_t, Fault> read_i64_value(Cursor& cursor);

Result<bool, Fault> read_bool_value(Cursor& cursor);

}  // namespace tavik::json
