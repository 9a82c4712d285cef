// The cursor of a JSON reading: a byte offset into one complete body that the caller owns and
// keeps alive while reading. The readers move it forward only; one reading, one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tavik::json {

// What peek() gives at the end of the body.
inline constexpr int kEndOfBody = -1;

class Cursor {
  public:
    explicit Cursor(std::string_view body) : body_(body) {}

    std::string_view body() const { return body_; }
    std::size_t offset() const { return offset_; }
    bool at_end() const { return offset_ >= body_.size(); }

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

  private:
    std::string_view body_;
    std::size_t offset_ = 0;
};

}  // namespace tavik::json
