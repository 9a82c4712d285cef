// ChangeRow: one change of one record, the same six fields in a pushed request, in a pulled
// answer and in one row of the change log; the reading of a request's `changes` array; and the
// compact JSON form, the one text in which a change is ever written. Plain values, moved whole,
// shared by nobody; reading and writing run on whichever thread calls them.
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

// The six fields over a text type: owned texts (ChangeRow) or views into texts that something
// else keeps alive (ChangeView).
template <class Text>
struct BasicChangeRow {
    Text entity;
    Text key;
    std::optional<Text> payload;  // absent is written "null" and stored as SQL NULL
    std::int64_t updated_at = 0;  // JSON key "updatedAt"
    bool deleted = false;
    Text device_id;  // JSON key "deviceId"
};

// A change that owns its texts: a pulled row, a row of an answer.
using ChangeRow = BasicChangeRow<std::string>;
// A pushed change: views into the request body that it was read from, which the holder of
// the list keeps alive (PushedChanges).
using ChangeView = BasicChangeRow<std::string_view>;

// Field by field, whatever holds the texts.
template <class A, class B>
bool operator==(const BasicChangeRow<A>& a, const BasicChangeRow<B>& b) {
    return a.entity == b.entity && a.key == b.key && a.payload == b.payload &&
           a.updated_at == b.updated_at && a.deleted == b.deleted && a.device_id == b.device_id;
}

inline ChangeView view_of(const ChangeRow& row) {
    return ChangeView{row.entity,
                      row.key,
                      row.payload ? std::optional<std::string_view>(*row.payload) : std::nullopt,
                      row.updated_at,
                      row.deleted,
                      row.device_id};
}

inline ChangeRow owned_copy(const ChangeView& row) {
    return ChangeRow{std::string(row.entity),
                     std::string(row.key),
                     row.payload ? std::optional<std::string>(*row.payload) : std::nullopt,
                     row.updated_at,
                     row.deleted,
                     std::string(row.device_id)};
}

// Reads the value of a request's `changes` member, the cursor at it (whitespace before it
// allowed), into the list of changes in request order. Each element is an object with the six
// keys in any order or an array of the six values in field order. `member_path` is the path of
// the member, to which errors inside the list add the element's index and member. Stops at the
// first error; the cursor then stands wherever reading stopped.
// The texts are views into the cursor's body (escapes decoded in place, so the cursor must be
// over a writable body when they hold any).
Result<std::vector<ChangeView>, json::ReadError> read_change_list(json::Cursor& cursor,
                                                                  const json::Path& member_path);

// Appends "struct ChangeRow", what the element reader expects, to an error text.
void change_row_expecting(std::string& sink);

// The compact JSON form: no whitespace, the six keys in field order, every key written.
std::string write_change_json(const ChangeView& row);
inline std::string write_change_json(const ChangeRow& row) {
    return write_change_json(view_of(row));
}

// Appends the compact JSON form of `row` to `out`.
void append_change_json(std::string& out, const ChangeView& row);
inline void append_change_json(std::string& out, const ChangeRow& row) {
    append_change_json(out, view_of(row));
}

// The byte length of write_change_json(row), computed without writing the text.
std::uint64_t compact_size(const ChangeView& row);
inline std::uint64_t compact_size(const ChangeRow& row) {
    return compact_size(view_of(row));
}

// Appends `value` in decimal: a minus sign when negative, no plus sign, no leading zeros.
void append_json_integer(std::string& out, std::int64_t value);

// Appends `text` as a JSON string: quotation marks around it, 34 byte values escaped.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavik
