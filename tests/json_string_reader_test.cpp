// Reading JSON strings: escapes, surrogate pairs, UTF-8, and the word-at-a-time scan that must
// stop at the right byte wherever in a word that byte falls.
#include "json/string_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::json {
namespace {

// Reads `text` twice, copying the string out and in place over a writable copy: both readings
// must give the same text, or the same fault, and end at the same byte.
Result<std::string, Fault> read(std::string_view text, std::size_t* end = nullptr) {
    Cursor cursor(text);
    std::string out = "stale";
    auto read = read_string(cursor, out);

    std::string body(text);
    Cursor in_place(body.data(), body.size());
    std::string_view view;
    auto read_in_place = read_string_in_place(in_place, view);
    EXPECT_EQ(read_in_place.ok(), read.ok()) << text;
    EXPECT_EQ(in_place.offset(), cursor.offset()) << text;
    if (read.ok() && read_in_place.ok()) {
        EXPECT_EQ(view, out) << text;
        // The view lies inside the string's own bytes, and nothing after them changed.
        EXPECT_GE(view.data(), body.data() + 1);
        EXPECT_LE(view.data() + view.size(), body.data() + cursor.offset() - 1);
        EXPECT_EQ(body.substr(cursor.offset()), text.substr(cursor.offset()));
    } else if (!read.ok() && !read_in_place.ok()) {
        EXPECT_EQ(read_in_place.error().text, read.error().text) << text;
        EXPECT_EQ(read_in_place.error().offset, read.error().offset) << text;
        // A string that does not read is left as sent.
        EXPECT_EQ(body, text);
    }

    if (end != nullptr)
        *end = cursor.offset();
    if (!read)
        return Err{std::move(read).error()};
    return out;
}

TEST(ReadStringInPlace, PlainTextIsAViewOfTheBodyAsSent) {
    const std::string_view text = R"("plain text" rest)";
    Cursor cursor(text);
    std::string_view view;
    ASSERT_TRUE(read_string_in_place(cursor, view).ok());
    EXPECT_EQ(view, "plain text");
    EXPECT_EQ(view.data(), text.data() + 1);
    EXPECT_EQ(cursor.offset(), 12u);
}

TEST(ReadString, DecodesEveryEscape) {
    const auto text = read(R"("\"\\\/\b\f\n\r\t\u0000\u007F\u00e9\u65E5\uD83D\uDE00")");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(),
              std::string("\"\\/\b\f\n\r\t\0\x7f\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", 19));
}

TEST(ReadString, KeepsValidUtf8AndEndsAfterTheClosingQuote) {
    std::size_t end = 0;
    const auto text = read("\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\" rest", &end);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf");
    EXPECT_EQ(end, 15u);
}

TEST(ReadString, RefusesBrokenText) {
    struct Case {
        std::string_view text;
        SyntaxText fault;
        std::size_t offset;
    };
    const Case cases[] = {
        {"\"abc", SyntaxText::eof_string, 4},
        {"\"\\", SyntaxText::eof_string, 2},
        {"\"\\u00", SyntaxText::eof_string, 5},
        {"\"\\ud800", SyntaxText::eof_string, 7},
        {"\"\\ud800\\", SyntaxText::eof_string, 8},
        {"\"\\ud800\\udc0", SyntaxText::eof_string, 12},
        {"\"a\x1f\"", SyntaxText::control_character, 3},
        {std::string_view("\"\0\"", 3), SyntaxText::control_character, 2},
        {"\"\\q\"", SyntaxText::invalid_escape, 3},
        {"\"\\U0041\"", SyntaxText::invalid_escape, 3},
        {"\"\\u00G0\"", SyntaxText::invalid_escape, 6},
        {"\"\\udc00\"", SyntaxText::lone_leading_surrogate, 7},
        {"\"\\ud800\\u0041\"", SyntaxText::lone_leading_surrogate, 13},
        {"\"\\ud800a\"", SyntaxText::unexpected_end_of_hex_escape, 8},
        {"\"\\ud800\\t\"", SyntaxText::unexpected_end_of_hex_escape, 9},
        {"\"\x80\"", SyntaxText::invalid_unicode_code_point, 3},
        {"\"\xc3\"", SyntaxText::invalid_unicode_code_point, 3},
        {"\"\xe0\x80\x80\"", SyntaxText::invalid_unicode_code_point, 5},
        {"\"\xf4\x90\x80\x80\"", SyntaxText::invalid_unicode_code_point, 6},
        {"\"\xf8\x88\x80\x80\x80\"", SyntaxText::invalid_unicode_code_point, 7},
        // A broken string gives its own fault before the bad UTF-8 it holds.
        {"\"\xff\\q\"", SyntaxText::invalid_escape, 4},
        {"\"\xff", SyntaxText::eof_string, 2},
    };
    for (const Case& c : cases) {
        const auto result = read(c.text);
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(result.error().category, ErrorCategory::syntax);
        EXPECT_EQ(result.error().text, syntax_text(c.fault)) << c.text;
        EXPECT_EQ(result.error().offset, c.offset) << c.text;
    }
}

// The scan reads eight bytes at a time: each stopping byte at each place within the words of
// strings of many lengths must end the plain run exactly there.
TEST(ReadString, StopsAtTheRightByteAtEveryPlaceInAWord) {
    for (std::size_t length = 0; length < 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string plain(length, 'x');
            for (std::size_t i = 0; i < length; ++i)
                plain[i] = static_cast<char>('a' + i % 26);

            std::string escaped = plain;
            escaped[at] = '\\';
            escaped.insert(at + 1, "n");
            std::string expected = plain;
            expected[at] = '\n';
            auto text = read("\"" + escaped + "\"");
            ASSERT_TRUE(text.ok()) << escaped;
            EXPECT_EQ(text.value(), expected);

            std::string control = "\"" + plain + "\"";
            control[1 + at] = '\x01';
            auto refused = read(control);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().offset, at + 2);

            std::string accented = plain;
            accented.replace(at, 1, "\xc3\xa9");
            text = read("\"" + accented + "\"");
            ASSERT_TRUE(text.ok());
            EXPECT_EQ(text.value(), accented);

            std::size_t end = 0;
            text = read("\"" + plain.substr(0, at) + "\"" + plain, &end);
            ASSERT_TRUE(text.ok());
            EXPECT_EQ(text.value(), plain.substr(0, at));
            EXPECT_EQ(end, at + 2);
        }
    }
}

TEST(SkipString, ChecksLikeReading) {
    Cursor good("\"a\\u00e9\\ud83d\\ude00\" x");
    ASSERT_TRUE(skip_string(good).ok());
    EXPECT_EQ(good.offset(), 21u);

    Cursor bad("\"\\udc00\"");
    const auto skipped = skip_string(bad);
    ASSERT_FALSE(skipped.ok());
    EXPECT_EQ(skipped.error().text, "lone leading surrogate in hex escape");
}

}  // namespace
}  // namespace tavik::json
