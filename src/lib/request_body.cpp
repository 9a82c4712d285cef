#include "request_body.hpp"

#include <cstdint>
#include <limits>

#include "platform/page_memory.hpp"

namespace tavik {
namespace {

// Heads a large block: where its memory came from.
struct alignas(std::max_align_t) LargeBlock {
    bool pages;
};

constexpr std::size_t kHead = sizeof(LargeBlock);

}  // namespace

void* allocate_body_bytes(std::size_t bytes) {
    if (bytes < kPageBlockBytes || bytes > std::numeric_limits<std::size_t>::max() - kHead)
        return ::operator new(bytes);
    void* memory = platform::allocate_pages(kHead + bytes);
    const bool pages = memory != nullptr;
    // Without pages the heap is asked, so that running out of memory fails as it does there.
    if (!pages)
        memory = ::operator new(kHead + bytes);
    return ::new (memory) LargeBlock{pages} + 1;
}

void free_body_bytes(void* block, std::size_t bytes) noexcept {
    if (bytes < kPageBlockBytes || bytes > std::numeric_limits<std::size_t>::max() - kHead) {
        ::operator delete(block);
        return;
    }
    LargeBlock* head = static_cast<LargeBlock*>(block) - 1;
    if (head->pages) {
        platform::free_pages(head, kHead + bytes);
    } else {
        ::operator delete(head);
    }
}

}  // namespace tavik
