// Running out of memory ends the process at once with one line naming the size asked for.
// Replacing the global allocation functions is the one place that knows that size. Linked into
// the executable only; the library keeps the standard ones.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void out_of_memory(std::size_t size) {
    // No allocation from here on: the text is built in a fixed buffer.
    char line[64];
    const int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    if (n > 0)
        std::fwrite(line, 1, static_cast<std::size_t>(n), stderr);
    std::fflush(stderr);
    std::abort();
}

void* allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    out_of_memory(size);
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
