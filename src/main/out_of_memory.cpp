// Running out of memory ends the process at once with one line naming the size asked for.
// Replacing the global allocation functions is the one place that knows that size: every form
// of operator new, the aligned and the nothrow ones included, ends in the same report. Asio is
// built to take its handler memory from operator new too (see the relay's compile definitions).
// Linked into the executable only; the library keeps the standard ones.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/process_abort.hpp"

namespace {

[[noreturn]] void out_of_memory(std::size_t size) {
    // No allocation from here on: the text is built in a fixed buffer.
    char line[64];
    const int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    if (n > 0)
        std::fwrite(line, 1, static_cast<std::size_t>(n), stderr);
    std::fflush(stderr);
    tavik::platform::abort_process();
}

void* allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    out_of_memory(size);
}

// An aligned block is carved out of a larger malloc block whose own address is kept in the word
// just before the aligned one, so that one free() releases it on every system.
void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::uintptr_t>(alignment);
    const std::size_t extra = static_cast<std::size_t>(align) - 1 + sizeof(void*);
    if (size > SIZE_MAX - extra)
        out_of_memory(size);
    void* block = std::malloc(size + extra);
    if (block == nullptr)
        out_of_memory(size);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block) + sizeof(void*);
    void* aligned = reinterpret_cast<void*>((first + align - 1) & ~(align - 1));
    static_cast<void**>(aligned)[-1] = block;
    return aligned;
}

void free_aligned(void* p) noexcept {
    if (p != nullptr)
        std::free(static_cast<void**>(p)[-1]);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    free_aligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    free_aligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    free_aligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    free_aligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    free_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    free_aligned(p);
}
