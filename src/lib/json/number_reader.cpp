/*
 * Reads a JSON number in two passes. scan_number walks the grammar once and records the sign, the
 * digit counts, an overflow flag and a saturated exponent, then moves the cursor past the number.
 * read_number keeps a fitting integer exactly and hands everything else to to_double, which
 * settles the magnitude from that record before std::from_chars parses the same bytes. skip_number
 * runs the scan alone.
 */
#include "json/number_reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace tavik::json {
namespace {

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The layout of one number as the grammar scan finds it.
struct NumberText {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool negative = false;
    bool integer = true;              // no fraction, no exponent
    bool overflow = false;            // integer digits beyond 64 bits
    std::uint64_t magnitude = 0;      // integer digits, when they fit
    std::int64_t integer_digits = 0;  // without leading zeros
    std::int64_t fraction_zeros = 0;  // zeros between the point and the first other digit
    bool nonzero = false;             // some digit of the significand is not 0
    std::int64_t exponent = 0;        // saturated, sign applied
};

// The byte at the cursor must exist, because the first read is not checked. On any fault the
// cursor stays where it was, since it is moved only at the end.
Result<NumberText, Fault> scan_number(Cursor& cursor) {
    const std::string_view body = cursor.body();
    const std::size_t size = body.size();
    NumberText text;
    text.begin = cursor.offset();
    std::size_t at = text.begin;
    if (body[at] == '-') {
        text.negative = true;
        ++at;
    }
    // A lone "-" at the end of the body is a cut-off value, not a malformed number.
    if (at == size)
        return Err{Fault::syntax(SyntaxText::eof_value, size)};
    // A leading zero may not be followed by a digit: for "01" the fault is placed after the "1". A
    // single "0" leaves magnitude 0 and nonzero false.
    if (body[at] == '0') {
        ++at;
        if (at < size && is_digit(body[at])) {
            return Err{Fault::syntax(SyntaxText::invalid_number, at + 1)};
        }
    } else if (is_digit(body[at])) {
        std::uint64_t magnitude = 0;
        const std::size_t first = at;
        while (at < size && is_digit(body[at])) {
            const auto digit = static_cast<std::uint64_t>(body[at] - '0');
            // True when magnitude * 10 + digit would pass 18446744073709551615. With magnitude
            // 1844674407370955161, digit 5 still fits but digit 6 sets overflow. After that the
            // magnitude wraps and is not used again.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                text.overflow = true;
            }
            magnitude = magnitude * 10 + digit;
            ++at;
        }
        text.magnitude = magnitude;
        text.integer_digits = static_cast<std::int64_t>(at - first);
        // The first digit here is 1 to 9, so the significand is not zero.
        text.nonzero = true;
    } else {
        return Err{Fault::syntax(SyntaxText::invalid_number, at + 1)};
    }
    // A point needs at least one digit after it: "1." at the end is a cut-off value and "1.x" is
    // an invalid number.
    if (at < size && body[at] == '.') {
        text.integer = false;
        ++at;
        if (at == size)
            return Err{Fault::syntax(SyntaxText::eof_value, size)};
        if (!is_digit(body[at]))
            return Err{Fault::syntax(SyntaxText::invalid_number, at + 1)};
        while (at < size && is_digit(body[at])) {
            // Zeros are counted only while every digit so far is 0, which can happen only after a
            // lone leading "0": 0.005 gives fraction_zeros 2.
            if (body[at] != '0') {
                text.nonzero = true;
            } else if (!text.nonzero) {
                ++text.fraction_zeros;
            }
            ++at;
        }
    }
    if (at < size && (body[at] == 'e' || body[at] == 'E')) {
        text.integer = false;
        ++at;
        bool negative_exponent = false;
        if (at < size && (body[at] == '+' || body[at] == '-')) {
            negative_exponent = body[at] == '-';
            ++at;
        }
        if (at == size)
            return Err{Fault::syntax(SyntaxText::eof_value, size)};
        if (!is_digit(body[at]))
            return Err{Fault::syntax(SyntaxText::invalid_number, at + 1)};
        // The exponent stops growing once it reaches 10^9, so it stays at most 9999999999 and
        // cannot overflow, which is still far beyond the ±400 limits of to_double.
        constexpr std::int64_t kSaturated = 1'000'000'000;
        std::int64_t exponent = 0;
        while (at < size && is_digit(body[at])) {
            if (exponent < kSaturated)
                exponent = exponent * 10 + (body[at] - '0');
            ++at;
        }
        text.exponent = negative_exponent ? -exponent : exponent;
    }
    text.end = at;
    cursor.move_to(at);
    return text;
}

Result<double, Fault> to_double(std::string_view body, const NumberText& text) {
    const double zero = text.negative ? -0.0 : 0.0;
    // An all-zero significand, such as 0.000e99999, is a signed zero whatever its exponent.
    if (!text.nonzero)
        return zero;
    // Decimal exponent of the leading significant digit: the value lies in [10^e, 10^(e+1)).
    const std::int64_t lead =
        (text.integer_digits > 0 ? text.integer_digits - 1 : -(text.fraction_zeros + 1)) +
        text.exponent;
    const Fault out_of_range = Fault::syntax(SyntaxText::number_out_of_range, text.end);
    // These bounds lie outside what a double can hold, so huge exponents are settled without
    // parsing: too large is a fault, and too small becomes a signed zero.
    if (lead > 400)
        return Err{out_of_range};
    if (lead < -400)
        return zero;
    double value = 0;
    const char* first = body.data() + text.begin;
    const char* last = body.data() + text.end;
    // The parse covers the same bytes the scan took, the minus sign included.
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // A range error inside the bounds is decided by the lead: a large value is a fault, and a tiny
    // one becomes a signed zero.
    if (ec == std::errc::result_out_of_range) {
        if (lead >= 0)
            return Err{out_of_range};
        return zero;
    }
    // A parse that fails in any other way, or stops short of the number's end, is reported as out
    // of range too.
    if (ec != std::errc{} || ptr != last)
        return Err{out_of_range};
    return value;
}

}  // namespace

Result<Number, Fault> read_number(Cursor& cursor) {
    auto scanned = scan_number(cursor);
    if (!scanned)
        return Err{std::move(scanned).error()};
    const NumberText& text = scanned.value();
    Number number;
    // Non-negative integers, 0 among them, are unsigned whenever they fit in 64 bits.
    if (text.integer && !text.overflow) {
        if (!text.negative) {
            number.kind = Number::Kind::unsigned_integer;
            number.unsigned_value = text.magnitude;
            return number;
        }
        constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
        // Magnitudes up to 2^63 are negated in unsigned arithmetic and then cast, so
        // 9223372036854775808 becomes -9223372036854775808. Magnitude 0 (-0) and
        // -9223372036854775809 go on to double.
        if (text.magnitude != 0 && text.magnitude <= kMostNegative) {
            number.kind = Number::Kind::negative_integer;
            number.negative_value = static_cast<std::int64_t>(0 - text.magnitude);
            return number;
        }
        // -0 and integers below the 64-bit range are floating point.
    }
    auto value = to_double(cursor.body(), text);
    if (!value)
        return Err{std::move(value).error()};
    number.kind = Number::Kind::floating;
    number.floating_value = value.value();
    return number;
}

// Because the number is never converted, 1e999 passes here, while read_number would fault on it.
Result<Ok, Fault> skip_number(Cursor& cursor) {
    auto scanned = scan_number(cursor);
    if (!scanned)
        return Err{std::move(scanned).error()};
    return Ok{};
}

}  // namespace tavik::json
