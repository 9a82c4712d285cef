#include "json/read_error.hpp"

#include <algorithm>

namespace tavik::json {

Path Path::with(PathSegment segment) const {
    Path longer;
    longer.segments.reserve(segments.size() + 1);
    longer.segments = segments;
    longer.segments.push_back(std::move(segment));
    return longer;
}

bool Path::only_unknown() const {
    return std::all_of(segments.begin(), segments.end(), [](const PathSegment& segment) {
        return segment.kind == PathSegment::Kind::unknown;
    });
}

std::string Path::render() const {
    std::string out;
    bool first = true;
    for (const PathSegment& segment : segments) {
        if (segment.kind == PathSegment::Kind::index) {
            out += '[';
            out += std::to_string(segment.index);
            out += ']';
        } else {
            if (!first)
                out += '.';
            if (segment.kind == PathSegment::Kind::key) {
                out += segment.key;
            } else {
                out += '?';
            }
        }
        first = false;
    }
    return out;
}

ReadError ReadError::at(ErrorCategory category, Path path, std::string text, std::string_view body,
                        std::size_t offset) {
    offset = std::min(offset, body.size());
    return at(category, std::move(path), std::move(text), offset, Cursor(body).line_column(offset));
}

ReadError ReadError::at(ErrorCategory category, Path path, std::string text, std::size_t offset,
                        LineColumn place) {
    ReadError error;
    error.category = category;
    error.path = std::move(path);
    error.text = std::move(text);
    error.offset = offset;
    error.line = place.line;
    error.column = place.column;
    return error;
}

std::string ReadError::render() const {
    std::string out;
    if (!path.only_unknown()) {
        out = path.render();
        out += ": ";
    }
    out += text;
    out += " at line ";
    out += std::to_string(line);
    out += " column ";
    out += std::to_string(column);
    return out;
}

}  // namespace tavik::json
