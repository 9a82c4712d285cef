#include "request_body.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "address_marks.hpp"
#include "platform/page_memory.hpp"

namespace tavik {
namespace {

// Heads a large block: where its memory came from.
struct alignas(std::max_align_t) LargeBlock {
    bool pages;
};

constexpr std::size_t kHead = sizeof(LargeBlock);

bool is_large(std::size_t bytes) {
    return bytes >= kPageBlockBytes && bytes <= std::numeric_limits<std::size_t>::max() - kHead;
}

// Pages come in multiples of this at least, so a block of pages runs on to the next multiple
// past its last byte, room that the sanitizer would take as addressable.
constexpr std::uintptr_t kSmallestPage = 4096;

std::size_t page_tail(const char* end) {
    const auto at = reinterpret_cast<std::uintptr_t>(end);
    return static_cast<std::size_t>((kSmallestPage - at % kSmallestPage) % kSmallestPage);
}

}  // namespace

void* allocate_body_bytes(std::size_t bytes) {
    if (!is_large(bytes))
        return ::operator new(bytes);
    void* memory = platform::allocate_pages(kHead + bytes);
    const bool pages = memory != nullptr;
    // Without pages the heap is asked, so that running out of memory fails as it does there.
    if (!pages)
        memory = ::operator new(kHead + bytes);
    char* block = reinterpret_cast<char*>(::new (memory) LargeBlock{pages} + 1);
    if (pages)
        mark_unaddressable(block + bytes, page_tail(block + bytes));
    return block;
}

void free_body_bytes(void* block, std::size_t bytes) noexcept {
    if (!is_large(bytes)) {
        ::operator delete(block);
        return;
    }
    LargeBlock* head = static_cast<LargeBlock*>(block) - 1;
    if (head->pages) {
        char* end = static_cast<char*>(block) + bytes;
        mark_addressable(end, page_tail(end));
        platform::free_pages(head, kHead + bytes);
    } else {
        ::operator delete(head);
    }
}

RequestBody::RequestBody(RequestBody&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void RequestBody::reserve(std::size_t capacity) {
    if (capacity <= capacity_)
        return;
    char* grown = static_cast<char*>(allocate_body_bytes(capacity));
    if (size_ > 0)
        std::memcpy(grown, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = grown;
    size_ = size;
    capacity_ = capacity;
    // The sanitizer does not watch pages at all, and takes a heap block as addressable to its end:
    // a read past the body's bytes would go unnoticed without this.
    mark_unaddressable(data_ + size_, capacity_ - size_);
}

void RequestBody::append(const char* bytes, std::size_t count) {
    if (count == 0)
        return;
    if (count > capacity_ - size_)
        reserve(std::max(size_ + count, 2 * capacity_));
    mark_addressable(data_ + size_, count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

void RequestBody::release() noexcept {
    if (data_ != nullptr) {
        // Marks outlive the memory they were made on: pages the system maps here again would come
        // with this block's room still unaddressable. Heap blocks go back as clean, the same way.
        mark_addressable(data_, capacity_);
        free_body_bytes(data_, capacity_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

}  // namespace tavik
