// ChangeRow: one change of one record, the same six fields in a pushed request, in a pulled
// answer and in one row of the change log; the reading of a request's `changes` array; and the
// compact JSON form, the one text in which a change is ever written. Plain values: owned, moved
// whole, shared by nobody; reading and writing run on whichever thread calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.hpp"
#include "json/read_error.hpp"
#include "result.hpp"

namespace tavik {

struct ChangeRow {
    std::string entity;
    std::string key;
    std::optional<std::string> payload;  // absent is written "null" and stored as SQL NULL
    std::int64_t updated_at = 0;         // JSON key "updatedAt"
    bool deleted = false;
    std::string device_id;  // JSON key "deviceId"

    friend bool operator==(const ChangeRow&, const ChangeRow&) = default;
};

// Reads the value of a request's `changes` member, the cursor at it (whitespace before it
// allowed), into the list of changes in request order. Each element is an object with the six
// keys in any order or an array of the six values in field order. `member_path` is the path of
// the member, to which errors inside the list add the element's index and member. Stops at the
// first error; the cursor then stands wherever reading stopped.
Result<std::vector<ChangeRow>, json::ReadError> read_change_list(json::Cursor& cursor,
                                                                 const json::Path& member_path);

// Appends "struct ChangeRow", what the element reader expects, to an error text.
void change_row_expecting(std::string& sink);

// The compact JSON form: no whitespace, the six keys in field order, every key written.
std::string write_change_json(const ChangeRow& row);

// Appends the compact JSON form of `row` to `out`.
void append_change_json(std::string& out, const ChangeRow& row);

// The byte length of write_change_json(row), computed without writing the text.
std::uint64_t compact_size(const ChangeRow& row);

// Appends `value` in decimal: a minus sign when negative, no plus sign, no leading zeros.
void append_json_integer(std::string& out, std::int64_t value);

// Appends `text` as a JSON string: quotation marks around it, 34 byte values escaped.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavik
