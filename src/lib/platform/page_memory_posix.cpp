#include "platform/page_memory.hpp"

#include <sys/mman.h>

namespace tavik::platform {

void* allocate_pages(std::size_t bytes) noexcept {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void free_pages(void* memory, std::size_t bytes) noexcept {
    munmap(memory, bytes);
}

}  // namespace tavik::platform
