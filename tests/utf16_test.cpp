/*
 * Checks that utf8_from_utf16 turns each UTF-16 input into the expected UTF-8 bytes, and that
 * is_valid_utf8 accepts the result only when no surrogate was left unpaired. Lone surrogates still
 * come out as three-byte sequences, so a later UTF-8 check can refuse them.
 */
#include "utf16.hpp"

#include <gtest/gtest.h>

#include "utf8.hpp"

namespace tavik {
namespace {

TEST(Utf16, ConvertsEveryCodePointAndKeepsUnpairedSurrogatesRefusable) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
        bool valid;
    };
    // The cases sit at the edges of each encoded length and of the surrogate range. In "two highs
    // then a low", 0xD800 stands alone, while 0xD801 with 0xDC00 makes U+10400.
    const Case cases[] = {
        {"empty", u"", "", true},
        {"ASCII", u"--db", "--db", true},
        {"NUL kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3), true},
        {"two bytes", u"\u00e9\u07ff", "\xc3\xa9\xdf\xbf", true},
        {"three bytes", u"\u0800\u20ac\uffff", "\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf", true},
        {"last before surrogates", u"\ud7ff", "\xed\x9f\xbf", true},
        {"first after surrogates", u"\ue000", "\xee\x80\x80", true},
        {"a pair", u"\U0001F600", "\xf0\x9f\x98\x80", true},
        {"the first pair", u"\U00010000", "\xf0\x90\x80\x80", true},
        {"the last pair", u"\U0010FFFF", "\xf4\x8f\xbf\xbf", true},
        {"lone high", {u'x', char16_t(0xD800), u'y'}, "x\xed\xa0\x80y", false},
        {"lone high at the end", {char16_t(0xDBFF)}, "\xed\xaf\xbf", false},
        {"lone low", {char16_t(0xDC00)}, "\xed\xb0\x80", false},
        {"low before high",
         {char16_t(0xDFFF), char16_t(0xD800)},
         "\xed\xbf\xbf\xed\xa0\x80",
         false},
        {"two highs then a low",
         {char16_t(0xD800), char16_t(0xD801), char16_t(0xDC00)},
         "\xed\xa0\x80\xf0\x90\x90\x80",
         false},
    };
    for (const Case& c : cases) {
        // Names the failing case, since one test runs them all.
        SCOPED_TRACE(c.name);
        const std::string utf8 = utf8_from_utf16(c.utf16);
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_EQ(is_valid_utf8(utf8), c.valid);
    }
}

}  // namespace
}  // namespace tavik
