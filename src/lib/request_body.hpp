// The bytes of a request body, held in one block. Blocks of kPageBlockBytes or more are pages
// of their own, taken from the system and given back to it when freed: a burst of large bodies
// then leaves nothing behind in the allocator's per-thread arenas, which keep what they once
// held. Smaller blocks come from the heap. Any thread; the block belongs to its vector.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavik {

inline constexpr std::size_t kPageBlockBytes = 64 * 1024;

// A block of `bytes` (pages when large); running out of memory is the heap's own failure.
void* allocate_body_bytes(std::size_t bytes);
// Gives back a block that allocate_body_bytes made with the same `bytes`.
void free_body_bytes(void* block, std::size_t bytes) noexcept;

template <class T>
struct BodyAllocator {
    using value_type = T;

    BodyAllocator() = default;
    template <class U>
    BodyAllocator(const BodyAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocate_body_bytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { free_body_bytes(p, n * sizeof(T)); }

    // The bytes that grow a body are written over as they arrive: no need to zero them first.
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <class T, class U>
bool operator==(const BodyAllocator<T>&, const BodyAllocator<U>&) noexcept {
    return true;
}

// A vector, not a string: moving it keeps its bytes where they are (no short-string buffer), so
// views into a body stay good while the body moves from owner to owner.
using RequestBody = std::vector<char, BodyAllocator<char>>;

}  // namespace tavik
