// The bytes of a request body, held in one block. Blocks of kPageBlockBytes or more are pages
// of their own, taken from the system and given back to it when freed: a burst of large bodies
// then leaves nothing behind in the allocator's per-thread arenas, which keep what they once
// held. Smaller blocks come from the heap. Any thread; the block belongs to its body. Under
// AddressSanitizer the room of a block past the body's bytes is unaddressable, so that a read
// past the end is caught wherever the block came from.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavik {

inline constexpr std::size_t kPageBlockBytes = 64 * 1024;

// A block of `bytes` (pages when large); running out of memory is the heap's own failure.
void* allocate_body_bytes(std::size_t bytes);
// Gives back a block that allocate_body_bytes made with the same `bytes`.
void free_body_bytes(void* block, std::size_t bytes) noexcept;

// Moved, never copied; moving keeps the bytes where they are, so views into a body stay good
// while it passes from owner to owner.
class RequestBody {
  public:
    RequestBody() = default;
    explicit RequestBody(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    RequestBody(RequestBody&& other) noexcept;
    RequestBody& operator=(RequestBody&& other) noexcept;
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;
    ~RequestBody() { release(); }

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size_}; }

    // Room for `capacity` bytes in all, the bytes held kept.
    void reserve(std::size_t capacity);
    // Grows to twice its room, or to what is needed when that is more.
    void append(const char* bytes, std::size_t count);

  private:
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tavik
