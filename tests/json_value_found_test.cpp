// The description of the value found, which reaches clients inside "invalid type" texts.
#include "json/value_found.hpp"

#include <gtest/gtest.h>

namespace tavik::json {
namespace {

// Floating values come out in full decimal and never use an exponent, always with a fractional
// part (1000.0). They use the shortest digits that read back to the same double: 1e21 prints all
// 22 digits, and 2^64 keeps its 17 significant digits padded with zeros.
TEST(DescribeFloating, ShortestDigitsWithoutExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "floating point `1.0`"},
        {-0.0, "floating point `-0.0`"},
        {0.0, "floating point `0.0`"},
        {1.5, "floating point `1.5`"},
        {0.1, "floating point `0.1`"},
        {-123.456, "floating point `-123.456`"},
        {1000.0, "floating point `1000.0`"},
        {1e21, "floating point `1000000000000000000000.0`"},
        {18446744073709551616.0, "floating point `18446744073709552000.0`"},
        {1e-7, "floating point `0.0000001`"},
        {1.25e-5, "floating point `0.0000125`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe_floating(c.value), c.text) << c.value;
    // 5e-324, the smallest subnormal double, prints as 323 zeros after the point and then its
    // single digit 5.
    EXPECT_EQ(describe_floating(5e-324), "floating point `0." + std::string(323, '0') + "5`");
    const std::string largest = describe_floating(1.7976931348623157e308);
    EXPECT_EQ(largest.substr(0, 33), "floating point `17976931348623157");
    // The length adds 16 for the "floating point `" prefix, 309 integer digits for a value near
    // 1.8e308, 2 for ".0" and 1 for the closing backtick.
    EXPECT_EQ(largest.size(), 16 + 309 + 2 + 1);
}

TEST(DescribeString, QuotesAndEscapes) {
    EXPECT_EQ(describe_string(""), R"(string "")");
    EXPECT_EQ(describe_string("a\"b\\c"), R"(string "a\"b\\c")");
    EXPECT_EQ(describe_string(std::string("\0\t\n\r\x1f\x7f", 6)),
              R"(string "\0\t\n\r\u{1f}\u{7f}")");
    // The two-byte character that decodes to 0x85 is escaped as a control, while the following
    // two-byte character passes through as its raw bytes.
    EXPECT_EQ(describe_string("\xc2\x85/\xc3\xa9"), R"(string "\u{85}/)"
                                                    "\xc3\xa9\"");
}

TEST(DescribeValueFound, ReadsScalarsAndNamesContainers) {
    struct Case {
        std::string_view text;
        const char* description;
        std::size_t end;
    };
    const Case cases[] = {
        {"null,", "null", 4},
        {"true}", "boolean `true`", 4},
        {"false", "boolean `false`", 5},
        {"5", "integer `5`", 1},
        {"-5", "integer `-5`", 2},
        {"1.0", "floating point `1.0`", 3},
        {"\"\"", "string \"\"", 2},
        {"[1,2]", "sequence", 0},
        {"{\"a\":1}", "map", 0},
    };
    // A scalar is consumed and leaves the cursor just past it, so "null," stops at 4 before the
    // comma; a container is only named, and the cursor stays at 0.
    for (const Case& c : cases) {
        Cursor cursor(c.text);
        const auto found = describe_value_found(cursor);
        ASSERT_TRUE(found.ok()) << c.text;
        EXPECT_EQ(found.value(), c.description);
        EXPECT_EQ(cursor.offset(), c.end) << c.text;
    }
    Cursor stray("]");
    const auto found = describe_value_found(stray);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().text, "expected value");
    // The error offset is 1, just past the stray bracket, not 0.
    EXPECT_EQ(found.error().offset, 1u);
}

}  // namespace
}  // namespace tavik::json
