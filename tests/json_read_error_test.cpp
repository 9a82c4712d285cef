// The reading error: its path rendering and its line and column.
#include "json/read_error.hpp"

#include <gtest/gtest.h>

namespace tavik::json {
namespace {

// Wraps a braced list of segments in a Path so the cases below can be written inline.
Path path_of(std::initializer_list<PathSegment> segments) {
    return Path{segments};
}

// Members are joined with dots and elements go in brackets, a leading element has no dot, and
// unknown_key renders as "?". Keys are not escaped, so "a.b" followed by an empty key gives
// "a.b.".
TEST(ReadErrorPath, RendersKeysIndexesAndUnknownMarks) {
    struct Case {
        Path path;
        const char* rendered;
    };
    const Case cases[] = {
        {path_of({PathSegment::member("changes"), PathSegment::element(3),
                  PathSegment::member("updatedAt")}),
         "changes[3].updatedAt"},
        {path_of(
             {PathSegment::element(3), PathSegment::element(3), PathSegment::member("updatedAt")}),
         "[3][3].updatedAt"},
        {path_of(
             {PathSegment::member("changes"), PathSegment::element(0), PathSegment::unknown_key()}),
         "changes[0].?"},
        {path_of({PathSegment::member("a.b"), PathSegment::member("")}), "a.b."},
        {path_of({PathSegment::element(12)}), "[12]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.path.render(), c.rendered);
}

// render puts the path and ": " before the text only when the path has a known segment; an empty
// path or one made only of unknown keys leaves just the text and the position.
TEST(ReadErrorRender, LeavesOutAnEmptyOrUnknownOnlyPath) {
    const std::string_view body = "{\"a\":1}";
    EXPECT_EQ(ReadError::at(ErrorCategory::syntax, {}, "trailing comma", body, 3).render(),
              "trailing comma at line 1 column 3");
    EXPECT_EQ(ReadError::at(ErrorCategory::syntax,
                            path_of({PathSegment::unknown_key(), PathSegment::unknown_key()}),
                            "key must be a string", body, 2)
                  .render(),
              "key must be a string at line 1 column 2");
    EXPECT_EQ(ReadError::at(ErrorCategory::data, path_of({PathSegment::member("space")}),
                            "invalid type: integer `5`, expected a string", body, 6)
                  .render(),
              "space: invalid type: integer `5`, expected a string at line 1 column 6");
}

TEST(ReadErrorPosition, CountsLineFeedsAndBytesSinceTheLast) {
    struct Case {
        std::string_view body;
        std::size_t offset;
        std::uint64_t line;
        std::uint64_t column;
    };
    const Case cases[] = {
        {"", 0, 1, 0},           // empty body
        {"{}", 2, 1, 2},         // after the last byte
        {"{\n}", 3, 2, 1},       // first byte of the second line counted
        {"{\n}", 2, 2, 0},       // just after a line feed
        {"a\r\nb", 4, 2, 1},     // a carriage return is an ordinary byte
        {"\n\n\nxy", 5, 4, 2},   // several line feeds
        {"\xc3\xa9x", 3, 1, 3},  // columns count bytes, not characters
    };
    for (const Case& c : cases) {
        const ReadError error = ReadError::at(ErrorCategory::syntax, {}, "t", c.body, c.offset);
        EXPECT_EQ(error.line, c.line) << c.body;
        EXPECT_EQ(error.column, c.column) << c.body;
        EXPECT_EQ(error.offset, c.offset);
    }
}

}  // namespace
}  // namespace tavik::json
