// Reading JSON numbers into unsigned, negative and floating-point kinds.
#include "json/number_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavik::json {
namespace {

// Each case names the kind read_number must pick and the one value field that kind uses; the
// others are zero and go unchecked. Integers stay exact while they fit, with UINT64_MAX and
// INT64_MIN as the edges, and one past either becomes floating. "-0" is floating so its sign
// survives, and signbit checks it because -0.0 == 0.0.
TEST(ReadNumber, ClassifiesAsTheRecordReadersNeed) {
    using Kind = Number::Kind;
    struct Case {
        std::string_view text;
        Kind kind;
        std::uint64_t unsigned_value;
        std::int64_t negative_value;
        double floating_value;
    };
    const Case cases[] = {
        {"0", Kind::unsigned_integer, 0, 0, 0},
        {"7", Kind::unsigned_integer, 7, 0, 0},
        {"18446744073709551615", Kind::unsigned_integer, UINT64_MAX, 0, 0},
        {"-1", Kind::negative_integer, 0, -1, 0},
        {"-9223372036854775808", Kind::negative_integer, 0, INT64_MIN, 0},
        {"-9223372036854775809", Kind::floating, 0, 0, -9223372036854775809.0},
        {"18446744073709551616", Kind::floating, 0, 0, 18446744073709551616.0},
        {"-0", Kind::floating, 0, 0, -0.0},
        {"0.0", Kind::floating, 0, 0, 0.0},
        {"1.5", Kind::floating, 0, 0, 1.5},
        {"1e3", Kind::floating, 0, 0, 1000.0},
        {"1E+3", Kind::floating, 0, 0, 1000.0},
        {"-25e-1", Kind::floating, 0, 0, -2.5},
        {"0.000001e6", Kind::floating, 0, 0, 1.0},
        {"1.7976931348623157e308", Kind::floating, 0, 0, 1.7976931348623157e308},
        {"4.9e-324", Kind::floating, 0, 0, 4.9e-324},
        {"1e-400", Kind::floating, 0, 0, 0.0},
        {"0e999999999999999999", Kind::floating, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        Cursor cursor(c.text);
        const auto number = read_number(cursor);
        ASSERT_TRUE(number.ok()) << c.text;
        EXPECT_EQ(number.value().kind, c.kind) << c.text;
        // Every accepted text must be read to its very end, with nothing left over.
        EXPECT_EQ(cursor.offset(), c.text.size()) << c.text;
        switch (c.kind) {
            case Kind::unsigned_integer:
                EXPECT_EQ(number.value().unsigned_value, c.unsigned_value) << c.text;
                break;
            case Kind::negative_integer:
                EXPECT_EQ(number.value().negative_value, c.negative_value) << c.text;
                break;
            case Kind::floating:
                EXPECT_EQ(number.value().floating_value, c.floating_value) << c.text;
                EXPECT_EQ(std::signbit(number.value().floating_value),
                          std::signbit(c.floating_value))
                    << c.text;
                break;
        }
    }
}

// Reading stops without error at the first byte outside the number grammar, and find_first_of
// gives that byte's offset; for "0x" the reader stops after the 0, at the x.
TEST(ReadNumber, EndsAtTheFirstByteThatIsNoPartOfIt) {
    for (std::string_view text : {"12,", "12]", "-3.25}", "1e5 ", "0x"}) {
        Cursor cursor(text);
        ASSERT_TRUE(read_number(cursor).ok()) << text;
        EXPECT_EQ(cursor.offset(), text.find_first_of(",]} x")) << text;
    }
}

// The offset is where the fault is found: just past the bad byte for invalid_number ("-a" gives
// 2), the text's end for eof_value, and the end of the whole number when out of range, since range
// is judged only after the number is read ("1.8e308" gives 7).
TEST(ReadNumber, RefusesMalformedAndHugeNumbers) {
    struct Case {
        std::string_view text;
        SyntaxText fault;
        std::size_t offset;
    };
    const Case cases[] = {
        {"-", SyntaxText::eof_value, 1},
        {"-a", SyntaxText::invalid_number, 2},
        {"01", SyntaxText::invalid_number, 2},
        {"-00", SyntaxText::invalid_number, 3},
        {"1.", SyntaxText::eof_value, 2},
        {"1.x", SyntaxText::invalid_number, 3},
        {"1e", SyntaxText::eof_value, 2},
        {"1e-", SyntaxText::eof_value, 3},
        {"1e+a", SyntaxText::invalid_number, 4},
        {"1e309", SyntaxText::number_out_of_range, 5},
        {"-1e309", SyntaxText::number_out_of_range, 6},
        {"1.8e308", SyntaxText::number_out_of_range, 7},
        {"1e99999999999999999999", SyntaxText::number_out_of_range, 22},
    };
    for (const Case& c : cases) {
        Cursor cursor(c.text);
        const auto number = read_number(cursor);
        ASSERT_FALSE(number.ok()) << c.text;
        EXPECT_EQ(number.error().text, syntax_text(c.fault)) << c.text;
        EXPECT_EQ(number.error().offset, c.offset) << c.text;
    }
}

// skip_number checks only the grammar, so "1e400", out of range for read_number, passes and stops
// at the comma (offset 5), while "01" still fails.
TEST(SkipNumber, ChecksTheGrammarOnly) {
    Cursor huge("1e400,");
    ASSERT_TRUE(skip_number(huge).ok());
    EXPECT_EQ(huge.offset(), 5u);
    Cursor malformed("01");
    EXPECT_FALSE(skip_number(malformed).ok());
}

}  // namespace
}  // namespace tavik::json
