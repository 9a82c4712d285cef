// The change record: reading a `changes` array in both element forms, the compact form written
// byte for byte, and the compact size that stands in for writing it.
#include "change_row.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace tavik {
namespace {

// The path under which the list is read, so errors in these tests start with .changes.
json::Path changes_path() {
    return json::Path{{json::PathSegment::member("changes")}};
}

// Reads over a writable copy of `text`, as requests are read, and keeps copies of the rows.
Result<std::vector<ChangeRow>, json::ReadError> read_list(std::string_view text) {
    // body is local to this function, so each row is turned into an owned ChangeRow before the
    // list is returned.
    std::string body(text);
    json::Cursor cursor(body.data(), body.size());
    auto read = read_change_list(cursor, changes_path());
    if (!read)
        return Err{std::move(read).error()};
    std::vector<ChangeRow> rows;
    for (const ChangeView& row : read.value())
        rows.push_back(owned_copy(row));
    return rows;
}

std::vector<ChangeRow> read_ok(std::string_view text) {
    auto read = read_list(text);
    // On failure the input and the rendered error are printed, and an empty list comes back so the
    // test goes on to fail its later checks instead of stopping here.
    EXPECT_TRUE(read.ok()) << text << ": " << (read.ok() ? "" : read.error().render());
    return read.ok() ? read.value() : std::vector<ChangeRow>{};
}

TEST(ReadChangeList, ObjectAndArrayFormsGiveTheSameRecord) {
    // Fields in order: entity, key, payload (absent), updatedAt, deleted, deviceId, the same order
    // in which write_change_json writes them.
    const ChangeRow expected{"e", "k", std::nullopt, 42, false, "d"};
    // Three spellings of one record: an object without payload, an object with its members
    // reversed and an explicit null payload, and the array form with blanks around every item; a
    // missing payload and a null one both read as absent.
    const auto rows = read_ok(
        R"([{"entity":"e","key":"k","updatedAt":42,"deleted":false,"deviceId":"d"},)"
        R"( {"deviceId":"d","deleted":false,"updatedAt":42,"payload":null,"key":"k","entity":"e"},)"
        R"( [ "e" , "k" , null , 42 , false , "d" ] ])");
    EXPECT_EQ(rows, (std::vector<ChangeRow>{expected, expected, expected}));
    for (const ChangeRow& row : rows) {
        // Whatever form was read, the written form has one fixed member order, no blanks, and
        // payload written as null.
        EXPECT_EQ(write_change_json(row),
                  R"({"entity":"e","key":"k","payload":null,"updatedAt":42,"deleted":false,)"
                  R"("deviceId":"d"})");
    }
}

TEST(ReadChangeList, EmptyPayloadIsNotAbsent) {
    // An empty string payload stays present and empty; only null or a missing member gives an
    // absent payload.
    const auto rows = read_ok(R"([["e","k","",1,true,""]])");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].payload.has_value());
    EXPECT_EQ(*rows[0].payload, "");
    EXPECT_TRUE(rows[0].deleted);
}

TEST(ReadChangeList, EmptyArrayIsAnEmptyList) {
    // Blanks inside and around the brackets are allowed.
    EXPECT_TRUE(read_ok(" [ ] ").empty());
}

TEST(ReadChangeList, KeyWrittenWithEscapesCountsAsItsText) {
    // Member names are matched after their escapes are decoded, so an escaped spelling of entity
    // or key still fills that field.
    const auto rows = read_ok(
        R"([{"\u0065ntity":"e","k\u0065y":"k","updatedAt":1,"deleted":true,"deviceId":""}])");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entity, "e");
    EXPECT_EQ(rows[0].key, "k");
}

TEST(ReadChangeList, UpdatedAtExtremesAreRead) {
    // Both ends of the signed 64-bit range are read without overflow.
    const auto rows = read_ok(R"([["e","k",null,-9223372036854775808,false,""],)"
                              R"(["e","k",null,9223372036854775807,false,""]])");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].updated_at, INT64_MIN);
    EXPECT_EQ(rows[1].updated_at, INT64_MAX);
}

TEST(ReadChangeList, EscapesAreNotCarriedThrough) {
    // Escapes in a string, including a surrogate pair, are decoded to raw bytes on reading; on
    // writing, neither the slash nor bytes above 0x7F are escaped again.
    const auto rows = read_ok(R"([["e","k","\u0061\/\u00e9\ud83d\ude00",1,false,""]])");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].payload, "a/\xc3\xa9\xf0\x9f\x98\x80");
    const std::string written = write_change_json(rows[0]);
    EXPECT_NE(written.find(R"("payload":"a/)"
                           "\xc3\xa9\xf0\x9f\x98\x80\""),
              std::string::npos);
    EXPECT_EQ(compact_size(rows[0]), written.size());
}

// Errors carry the member path they were given, here not the request's own.
TEST(ReadChangeList, ErrorsBuildOnTheGivenPath) {
    // The given path [3] replaces .changes, so the failure in the second element's entity member
    // renders as [3][1].entity; on this one-line input the byte offset and the column are both 39.
    json::Cursor cursor(R"([["e","k",null,1,false,"d"],{"entity":1}])");
    const json::Path path{{json::PathSegment::element(3)}};
    const auto read = read_change_list(cursor, path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().category, json::ErrorCategory::data);
    EXPECT_EQ(read.error().render(),
              "[3][1].entity: invalid type: integer `1`, expected a string at line 1 column 39");
    EXPECT_EQ(read.error().offset, 39u);
}

TEST(ReadChangeList, ReadingStopsJustAfterTheArray) {
    // The cursor must stop right after the closing bracket, leaving the blank and what follows
    // unread.
    const std::string text = R"([["e","k",null,1,false,"d"]] ,"rest")";
    json::Cursor cursor(text);
    ASSERT_TRUE(read_change_list(cursor, changes_path()).ok());
    EXPECT_EQ(cursor.offset(), text.find(" ,"));
}

TEST(ChangeRowExpecting, WritesTheRecordName) {
    std::string text = "expected ";
    // The name is appended to the text already there, not written over it.
    change_row_expecting(text);
    EXPECT_EQ(text, "expected struct ChangeRow");
}

TEST(WriteChangeJson, EscapesExactlyTheThirtyFourBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string written = write_change_json(ChangeRow{"", "", all, 0, false, ""});
    std::string expected_payload =
        R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
        R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
        R"(\u001d\u001e\u001f !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\)"
        R"(]^_`abcdefghijklmnopqrstuvwxyz{|}~)";
    // Bytes from 0x7F to 0xFF come out exactly as they went in.
    for (int b = 0x7F; b < 256; ++b)
        expected_payload.push_back(static_cast<char>(b));
    expected_payload += '"';
    EXPECT_EQ(written, R"({"entity":"","key":"","payload":)" + expected_payload +
                           R"(,"updatedAt":0,"deleted":false,"deviceId":""})");
}

// Clean stretches are taken sixteen or eight bytes at a time: an escaped byte must be found at
// every position within and across those blocks, whatever clean bytes surround it, and the
// clean bytes nearest the escaped ranges (0x20, 0x7F, 0x9F, 0xA0, and others above 0x7F) left
// alone.
TEST(WriteChangeJson, EscapesAtEveryPositionOfABlock) {
    const std::pair<char, std::string_view> escapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x1f', "\\u001f"}, {'\0', "\\u0000"}};
    // 40 bytes hold two 16-byte blocks and one 8-byte tail, or five 8-byte blocks, so each escape
    // is placed at every block edge.
    constexpr std::size_t kLength = 40;
    // Clean neighbours on both sides of the escaped ranges, so a wrong range bound in a block scan
    // shows up as a stray escape.
    for (const char clean : {'\xe9', ' ', '\x7f', '\x9f', '\xa0', '\xff', 'a'}) {
        for (const auto& [byte, escaped] : escapes) {
            for (std::size_t at = 0; at < kLength; ++at) {
                std::string text(kLength, clean);
                text[at] = byte;
                // One escaped byte is expected, with exactly `at` clean bytes before it and the
                // rest after.
                const std::string expected = "\"" + std::string(at, clean) + std::string(escaped) +
                                             std::string(kLength - 1 - at, clean) + "\"";
                const ChangeRow row{"e", "k", text, 0, false, ""};
                const std::string written = write_change_json(row);
                EXPECT_NE(written.find(expected), std::string::npos) << at;
                // compact_size must track every position as well, since it stands in for the
                // written length.
                EXPECT_EQ(compact_size(row), written.size()) << at;
            }
        }
    }
}

TEST(WriteChangeJson, SmallestRecordIs83Bytes) {
    // One-byte entity and key, an absent payload, a one-digit time and an empty device give the
    // 83-byte floor.
    const ChangeRow smallest{"e", "k", std::nullopt, 0, false, ""};
    EXPECT_EQ(write_change_json(smallest),
              R"({"entity":"e","key":"k","payload":null,"updatedAt":0,"deleted":false,)"
              R"("deviceId":""})");
    EXPECT_EQ(compact_size(smallest), 83u);
    ChangeRow lowest = smallest;
    lowest.updated_at = INT64_MIN;
    // The one digit of 0 gives way to the 20 characters of -9223372036854775808, so 83 - 1 + 20 =
    // 102.
    EXPECT_EQ(compact_size(lowest), 83u - 1 + 20);
    EXPECT_NE(write_change_json(lowest).find(R"("updatedAt":-9223372036854775808,)"),
              std::string::npos);
}

TEST(CompactSize, EqualsTheWrittenLength) {
    // All 32 control bytes, so every field of that row uses the longest escapes.
    const std::string controls = [] {
        std::string text;
        for (int b = 0; b < 0x20; ++b)
            text.push_back(static_cast<char>(b));
        return text;
    }();
    // The rows cover escaped and raw bytes in every string field, times of one, two, many and the
    // most digits with either sign, and long runs of one escaped byte.
    const std::vector<ChangeRow> rows = {
        {"e", "k", std::nullopt, 0, false, ""},
        {"", "", "", 0, true, ""},
        {"\"", "\\", "\b\t\n\f\r", 1, false, "\x1f"},
        {controls, controls, controls, -1, true, controls},
        {"/\x7f", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "plain text", 9, false, "\x80\xff"},
        {"e", "k", "p", INT64_MAX, false, "d"},
        {"e", "k", "p", INT64_MIN, true, "d"},
        {"e", "k", "p", INT64_MIN + 1, true, "d"},
        {"e", "k", "p", 10, true, "d"},
        {"e", "k", "p", -10, true, "d"},
        {"e", "k", std::string(1000, '\x01'), 999999999999, false, std::string(300, '"')},
    };
    for (const ChangeRow& row : rows) {
        EXPECT_EQ(compact_size(row), write_change_json(row).size()) << write_change_json(row);
    }
}

TEST(WriteChangeJson, ControlBytesAreLowerCaseHexAndOthersUnchanged) {
    // 0x1f comes out in lower-case hex, while the tab gets its short form.
    const std::string written =
        write_change_json(ChangeRow{"\x1f\t", "/\x7f\xc3\xa9", std::nullopt, 0, false, ""});
    EXPECT_NE(written.find(R"("entity":"\u001f\t")"), std::string::npos);
    // The slash, 0x7F and the high bytes pass through unescaped.
    EXPECT_NE(written.find("\"key\":\"/\x7f\xc3\xa9\""), std::string::npos);
}

}  // namespace
}  // namespace tavik
