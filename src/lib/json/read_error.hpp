// The reading error: why reading a JSON body stopped, where in the body, and on which value.
// Plain values owned by whoever holds them; made by the reader on the thread that reads and
// rendered into the one line that the rejection answer carries. No shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.hpp"

namespace tavik::json {

// data: well-formed JSON that does not fit the record; syntax: malformed or cut-off JSON.
enum class ErrorCategory { data, syntax };

// One step of a path from the top-level value down to the value at fault.
struct PathSegment {
    enum class Kind { key, index, unknown };

    Kind kind = Kind::unknown;
    std::string key;        // the member key, unescaped, when kind is key
    std::size_t index = 0;  // the array index, when kind is index

    static PathSegment member(std::string_view key) { return {Kind::key, std::string(key), 0}; }
    static PathSegment element(std::size_t index) { return {Kind::index, {}, index}; }
    // An object member whose key could not be read.
    static PathSegment unknown_key() { return {Kind::unknown, {}, 0}; }

    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct Path {
    std::vector<PathSegment> segments;

    // A copy of this path with `segment` appended.
    Path with(PathSegment segment) const;
    // True for an empty path or one of unknown marks only: such a path is not written.
    bool only_unknown() const;
    // Keys as they are, indexes as [i], unknown marks as ?, a full stop between two segments
    // except before an index: changes[3].updatedAt.
    std::string render() const;

    friend bool operator==(const Path&, const Path&) = default;
};

struct ReadError {
    ErrorCategory category = ErrorCategory::syntax;
    Path path;
    std::string text;          // the reader's text, without path or position
    std::size_t offset = 0;    // byte offset into the body
    std::uint64_t line = 1;    // 1 + line feeds before offset
    std::uint64_t column = 0;  // bytes from the start of that line up to offset

    // Fills line and column from the offset into `body`.
    static ReadError at(ErrorCategory category, Path path, std::string text, std::string_view body,
                        std::size_t offset);
    // The same with the line and column already known.
    static ReadError at(ErrorCategory category, Path path, std::string text, std::size_t offset,
                        LineColumn place);

    // "{path}: {text} at line {line} column {column}", the path and its colon left out when the
    // path is not written.
    std::string render() const;
};

}  // namespace tavik::json
