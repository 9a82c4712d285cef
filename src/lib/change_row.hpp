// ChangeRow: one change of one record, the same six fields in a pushed request, in a pulled
// answer and in one row of the change log; and its compact JSON form, the one text in which a
// change is ever written. Plain values: owned, moved whole, shared by nobody.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The compact JSON form: no whitespace, the six keys in field order, every key written.
std::string write_change_json(const ChangeRow& row);

// Appends the compact JSON form of `row` to `out`.
void append_change_json(std::string& out, const ChangeRow& row);

// The byte length of write_change_json(row), computed without writing the text.
std::uint64_t compact_size(const ChangeRow& row);

// Appends `text` as a JSON string: quotation marks around it, 34 byte values escaped.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavik
