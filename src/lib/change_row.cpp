/*
 * Writes change rows as compact JSON objects and reads a `changes` array back into ChangeView
 * rows. String escaping scans a word at a time (16-byte SSE2 blocks where available, then 8-byte
 * words) and copies each run that needs no escape in one piece. compact_size uses the same scan to
 * predict the written length byte for byte without building the text. Each element is read either
 * as an object, with keys in any order and unknown ones skipped, or as an array of exactly six
 * values in Field order; both forms fill a ChangeView through read_field. Every fault is tied to a
 * path and cursor offset, and the path is built only when an error occurs.
 */
#include "change_row.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/fault.hpp"
#include "json/member_readers.hpp"
#include "json/punctuation.hpp"
#include "json/skip_value.hpp"
#include "json/string_reader.hpp"
#include "json/value_found.hpp"

namespace tavik {
namespace {

// Bytes each input byte takes inside a written JSON string: 1, 2 for the seven one-letter
// escapes, 6 for the other control bytes (\u00XX).
constexpr std::array<std::uint8_t, 256> kEscapedWidth = [] {
    std::array<std::uint8_t, 256> width{};
    for (int b = 0; b < 256; ++b)
        width[b] = b < 0x20 ? 6 : 1;
    // These entries override the 6 set above for the five control bytes that have one-letter
    // escapes (\b \t \n \f \r).
    for (int b : {'"', '\\', '\b', '\t', '\n', '\f', '\r'})
        width[b] = 2;
    return width;
}();

// True when none of the eight bytes of `word` is escaped in a JSON string: no control byte,
// no quotation mark, no backslash. Payloads are mostly such bytes, so they are taken a word at
// a time.
constexpr bool word_needs_no_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    // has_zero_byte flags a zero byte. Xoring the word with a repeated '"' or '\\' turns just
    // those bytes to zero.
    const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    // Subtracting 0x20 from each byte sets the high bit of bytes below 0x20, and masking with
    // ~word drops bytes that already had it set (0x80 and up). Borrows can flag extra bytes, but
    // only after a real control byte, so the yes/no answer holds.
    const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kHighs;
    return (control | has_zero_byte(word ^ ('"' * kOnes)) | has_zero_byte(word ^ ('\\' * kOnes))) ==
           0;
}

// Length of the run of bytes from `from` on, in whole words, that need no escape. A pull
// page passes over every payload twice (its size, then its text), so where the processor has
// 16-byte compares (every x86-64) two words are taken at once.
std::size_t plain_words(std::string_view text, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Control bytes are those below 0x20 unsigned; the compare is signed, so the top bit of
    // both sides is flipped first.
    const __m128i top_bit = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i control_end = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    while (text.size() - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Example: 0x1F ^ 0x80 is 0x9F, signed -97, which is below 0xA0 (signed -96), so it counts
        // as control. 0xC3 ^ 0x80 is 0x43, which is positive and so passes.
        const __m128i control = _mm_cmplt_epi8(_mm_xor_si128(block, top_bit), control_end);
        const __m128i marks =
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash));
        // A block with any marked byte is left to the 8-byte loop, which can still take its first
        // half if that half is clean.
        if (_mm_movemask_epi8(_mm_or_si128(control, marks)) != 0)
            break;
        i += 16;
    }
#endif
    while (text.size() - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (!word_needs_no_escape(word))
            break;
        i += 8;
    }
    // The result is always a multiple of 8. A tail of fewer than 8 bytes, or a word holding an
    // escaped byte, is left to the caller.
    return i - from;
}

std::uint64_t string_size(std::string_view text) {
    // The 2 counts the enclosing quotation marks. Example: a"b is 3 bytes, shorter than a word, so
    // all three go byte by byte: 2 + 1 + 2 + 1 = 6.
    std::uint64_t size = 2;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t plain = plain_words(text, i);
        size += plain;
        i += plain;
        // One word's worth (or the tail) byte by byte, then back to whole words.
        for (const std::size_t end = std::min(text.size(), i + 8); i < end; ++i)
            size += kEscapedWidth[static_cast<unsigned char>(text[i])];
    }
    return size;
}

std::uint64_t decimal_size(std::int64_t value) {
    // Negating in unsigned arithmetic keeps INT64_MIN defined. Its magnitude has 19 digits, and
    // the sign makes 20.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::uint64_t digits = 1;
    while (magnitude >= 10) {
        magnitude /= 10;
        ++digits;
    }
    return digits + (value < 0 ? 1 : 0);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // plain_from marks the first byte not yet copied. Each plain run is appended in one call when
    // an escape or the end is reached.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        i += plain_words(text, i);
        if (i == text.size())
            break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of width 1, every byte from 0x80 up included, pass through unchanged; the loop's
        // ++i steps over them.
        if (kEscapedWidth[c] == 1)
            continue;
        out.append(text.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    // Copies the run after the last escape, or the whole text when nothing needed escaping.
    out.append(text.data() + plain_from, text.size() - plain_from);
    out.push_back('"');
}

void append_json_integer(std::string& out, std::int64_t value) {
    // 24 bytes hold any int64 (at most 19 digits and a sign), so to_chars never runs out of room
    // here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Keys are written in kFieldKeys order with no whitespace. compact_size counts each byte written
// here, so the two must change together.
void append_change_json(std::string& out, const ChangeView& row) {
    out.append("{\"entity\":");
    append_json_string(out, row.entity);
    out.append(",\"key\":");
    append_json_string(out, row.key);
    out.append(",\"payload\":");
    if (row.payload) {
        append_json_string(out, *row.payload);
    } else {
        out.append("null");
    }
    out.append(",\"updatedAt\":");
    append_json_integer(out, row.updated_at);
    out.append(row.deleted ? ",\"deleted\":true" : ",\"deleted\":false");
    out.append(",\"deviceId\":");
    append_json_string(out, row.device_id);
    out.push_back('}');
}

std::string write_change_json(const ChangeView& row) {
    std::string out;
    out.reserve(128);
    append_change_json(out, row);
    return out;
}

// Example: entity "a", key "b", null payload, updatedAt 7, deleted false, deviceId "d" gives 65 +
// 3 + 3 + 4 + 1 + 5 + 3 = 84, the length write_change_json produces.
std::uint64_t compact_size(const ChangeView& row) {
    // 65 fixed bytes: two braces, six quoted keys (52), six colons and five commas.
    return 65 + string_size(row.entity) + string_size(row.key) +
           (row.payload ? string_size(*row.payload) : 4) + decimal_size(row.updated_at) +
           (row.deleted ? 4 : 5) + string_size(row.device_id);
}

// Reading the `changes` array.
namespace {

using json::Cursor;
using json::Fault;
using json::Path;
using json::PathSegment;
using json::ReadError;

// The six fields in their order: the order of the written keys and of the array form's values.
enum class Field : unsigned { entity, key, payload, updated_at, deleted, device_id, unknown };

constexpr std::array<std::string_view, 6> kFieldKeys = {"entity",    "key",     "payload",
                                                        "updatedAt", "deleted", "deviceId"};

constexpr unsigned bit(Field field) {
    return 1u << static_cast<unsigned>(field);
}

std::string expecting_change_row() {
    std::string text;
    change_row_expecting(text);
    return text;
}

// In the array form the field is never unknown, so every value is read into its field. In the
// object form an unknown key's value is skipped and dropped.
Result<Ok, Fault> read_field(Cursor& cursor, Field field, ChangeView& row) {
    switch (field) {
        case Field::entity:
            return json::read_string_value(cursor, row.entity);
        case Field::key:
            return json::read_string_value(cursor, row.key);
        case Field::payload:
            return json::read_optional_string_value(cursor, row.payload);
        case Field::updated_at: {
            auto value = json::read_i64_value(cursor);
            if (!value)
                return Err{std::move(value).error()};
            row.updated_at = value.value();
            return Ok{};
        }
        case Field::deleted: {
            auto value = json::read_bool_value(cursor);
            if (!value)
                return Err{std::move(value).error()};
            row.deleted = value.value();
            return Ok{};
        }
        case Field::device_id:
            return json::read_string_value(cursor, row.device_id);
        case Field::unknown:
            break;
    }
    return json::skip_value(cursor);
}

// Where an element stands, its path made only when an error needs it.
struct RowPlace {
    const Path& list;
    std::size_t index;

    // The path is made from the list's path plus this element's index, only on failure, so a good
    // row builds none.
    Path path() const { return list.with(PathSegment::element(index)); }
    Path path(PathSegment below) const { return path().with(std::move(below)); }
};

// One element, an object, the cursor at its opening brace. `key` is scratch space for keys.
Result<ChangeView, ReadError> read_row_object(Cursor& cursor, const RowPlace& place,
                                              std::string& key) {
    const auto fail = [&](Fault fault, Path path) {
        return Err{std::move(fault).at(std::move(path), cursor)};
    };
    // Steps past the opening brace the caller peeked.
    cursor.advance();
    ChangeView row;
    // One bit per field seen. Field::unknown is never marked, so an unknown key may appear more
    // than once.
    unsigned met = 0;
    for (bool first = true;; first = false) {
        auto more = json::next_object_key(cursor, first);
        if (!more)
            return fail(std::move(more).error(), place.path(PathSegment::unknown_key()));
        if (!more.value())
            break;
        // The key goes into the caller's scratch string, which read_change_list reuses for every
        // row.
        auto read_key = json::read_string(cursor, key);
        if (!read_key) {
            return fail(std::move(read_key).error(), place.path(PathSegment::unknown_key()));
        }
        // Field's order matches kFieldKeys, so the index found is cast straight to a Field.
        const auto field = static_cast<Field>(json::index_of_key(kFieldKeys, key));
        if (field != Field::unknown) {
            if ((met & bit(field)) != 0) {
                // The cursor is moved past the repeated key first, so the fault's offset is taken
                // from there.
                json::pass_repeated_key(cursor);
                return fail(Fault::data(json::duplicate_field_text(key), cursor.offset()),
                            place.path());
            }
            met |= bit(field);
        }
        auto colon = json::pass_colon(cursor);
        if (!colon)
            return fail(std::move(colon).error(), place.path(PathSegment::member(key)));
        auto value = read_field(cursor, field, row);
        if (!value)
            return fail(std::move(value).error(), place.path(PathSegment::member(key)));
    }
    // Steps past the closing brace, so a missing-field fault is placed after the whole object.
    cursor.advance();
    // An absent payload is no error: it reads as null.
    for (Field field :
         {Field::entity, Field::key, Field::updated_at, Field::deleted, Field::device_id}) {
        // Only the first missing field in Field order is reported. Example: an object with only
        // entity and key reports updatedAt.
        if ((met & bit(field)) == 0) {
            return fail(
                Fault::data(json::missing_field_text(kFieldKeys[static_cast<unsigned>(field)]),
                            cursor.offset()),
                place.path());
        }
    }
    return row;
}

// One element, an array of the six values, the cursor at its opening bracket.
Result<ChangeView, ReadError> read_row_array(Cursor& cursor, const RowPlace& place) {
    const auto fail = [&](Fault fault, Path path) {
        return Err{std::move(fault).at(std::move(path), cursor)};
    };
    cursor.advance();
    ChangeView row;
    // Values are taken by position in Field order, so position 2 (payload) must be present here,
    // though it may be null.
    for (unsigned position = 0; position < kFieldKeys.size(); ++position) {
        auto more = json::next_array_value(cursor, position == 0);
        if (!more)
            return fail(std::move(more).error(), place.path());
        if (!more.value()) {
            // Running short steps past the closing bracket, then names how many values were read.
            // Example: four values give length 4.
            cursor.advance();
            return fail(Fault::data(json::invalid_length_text(
                                        position, expecting_change_row() + " with 6 elements"),
                                    cursor.offset()),
                        place.path());
        }
        auto value = read_field(cursor, static_cast<Field>(position), row);
        if (!value)
            return fail(std::move(value).error(), place.path(PathSegment::element(position)));
    }
    // After the sixth value no further value is read here; the closing bracket is left to
    // close_fixed_array.
    auto closed = json::close_fixed_array(cursor);
    if (!closed)
        return fail(std::move(closed).error(), place.path());
    return row;
}

}  // namespace

void change_row_expecting(std::string& sink) {
    sink += "struct ChangeRow";
}

Result<std::vector<ChangeView>, ReadError> read_change_list(Cursor& cursor,
                                                            const Path& member_path) {
    const auto fail = [&](Fault fault, Path path) {
        return Err{std::move(fault).at(std::move(path), cursor)};
    };
    // An end of body before any value is a syntax fault. Any first character other than '[' is a
    // type fault.
    const int first = cursor.skip_whitespace();
    if (first == json::kEndOfBody) {
        return fail(Fault::syntax(json::SyntaxText::eof_value, cursor.offset()), member_path);
    }
    if (first != '[')
        return fail(json::invalid_type_at(cursor, json::kExpectingSequence), member_path);
    cursor.advance();
    std::vector<ChangeView> rows;
    // One key buffer is shared by all rows.
    std::string key;
    for (std::size_t index = 0;; ++index) {
        auto more = json::next_array_value(cursor, index == 0);
        if (!more)
            return fail(std::move(more).error(), member_path);
        if (!more.value())
            break;
        const RowPlace place{member_path, index};
        const int opening = cursor.peek();
        // Each element must open as an object or an array, and its first byte chooses the reader.
        if (opening != '{' && opening != '[') {
            return fail(json::invalid_type_at(cursor, expecting_change_row()), place.path());
        }
        auto row =
            opening == '{' ? read_row_object(cursor, place, key) : read_row_array(cursor, place);
        // A row's error already carries its full path and offset, so it is passed up as it is.
        if (!row)
            return Err{std::move(row).error()};
        rows.push_back(std::move(row).value());
    }
    // Steps past the closing bracket. An empty list yields an empty vector.
    cursor.advance();
    return rows;
}

}  // namespace tavik
