// The cursor of a JSON reading: a byte offset into one complete body that the caller owns and
// keeps alive while reading. The readers move it forward only; one reading, one thread.
//
// A cursor over a writable body lets the string readers decode escapes in place, behind the
// cursor, so that a read text is a view into the body (the decoded text is never longer). The
// cursor keeps the line count of the bytes before such a rewrite, so that a fault reported
// later still gets the line and column of the body as it was sent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavik::json {

// What peek() gives at the end of the body.
inline constexpr int kEndOfBody = -1;

// A place in the body as sent: 1 + the line feeds before it, and the bytes from the start of
// its line.
struct LineColumn {
    std::uint64_t line = 1;
    std::uint64_t column = 0;
};

class Cursor {
  public:
    // A body that is only read.
    explicit Cursor(std::string_view body) : body_(body) {}
    // A body whose strings may be decoded in place.
    Cursor(char* data, std::size_t size) : body_(data, size), writable_(data) {}

    std::string_view body() const { return body_; }
    std::size_t offset() const { return offset_; }
    bool at_end() const { return offset_ >= body_.size(); }
    // The body's bytes, when they may be rewritten; null otherwise.
    char* writable() const { return writable_; }

    // The byte at the cursor as 0..255, or kEndOfBody.
    int peek() const {
        return offset_ < body_.size() ? static_cast<unsigned char>(body_[offset_]) : kEndOfBody;
    }

    // Skips space, tab, line feed and carriage return (nothing else is whitespace), then peeks.
    int skip_whitespace() {
        while (offset_ < body_.size()) {
            const char c = body_[offset_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
                return static_cast<unsigned char>(c);
            }
            ++offset_;
        }
        return kEndOfBody;
    }

    void advance(std::size_t count = 1) { offset_ += count; }
    void move_to(std::size_t offset) { offset_ = offset; }

    // Where a fault in the byte at the cursor is reported: just after that byte, or the end of
    // the body when there is none.
    std::size_t after_peek() const { return std::min(offset_ + 1, body_.size()); }

    // Called before the bytes [from, to) of a complete string are rewritten: counts the lines
    // up to `from`. The string as sent held no line feed (raw control bytes are refused), so
    // the count goes on after it unchanged.
    void before_rewrite(std::size_t from, std::size_t to) {
        const std::string_view counted = body_.substr(counted_to_, from - counted_to_);
        line_feeds_ += static_cast<std::uint64_t>(std::count(counted.begin(), counted.end(), '\n'));
        if (const std::size_t feed = counted.rfind('\n'); feed != std::string_view::npos)
            line_start_ = counted_to_ + feed + 1;
        counted_to_ = to;
    }

    // Line and column of `offset` in the body as sent. Faults lie behind every rewritten string,
    // so the bytes from the last rewrite on are as sent.
    LineColumn line_column(std::size_t offset) const {
        offset = std::min(offset, body_.size());
        if (offset < counted_to_)
            return {1 + line_feeds_, offset >= line_start_ ? offset - line_start_ : 0};
        const std::string_view rest = body_.substr(counted_to_, offset - counted_to_);
        const std::size_t feed = rest.rfind('\n');
        return {1 + line_feeds_ +
                    static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n')),
                offset - (feed == std::string_view::npos ? line_start_ : counted_to_ + feed + 1)};
    }

  private:
    std::string_view body_;
    char* writable_ = nullptr;
    std::size_t offset_ = 0;
    // Lines of the bytes before counted_to_, counted before they were rewritten.
    std::size_t counted_to_ = 0;
    std::uint64_t line_feeds_ = 0;
    std::size_t line_start_ = 0;
};

}  // namespace tavik::json
