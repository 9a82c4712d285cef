/*
 * Pages come from VirtualAlloc, reserved and committed in one call, which the system zeroes.
 */
#include "platform/page_memory.hpp"

#include <windows.h>

namespace tavik::platform {

void* allocate_pages(std::size_t bytes) noexcept {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void free_pages(void* memory, std::size_t) noexcept {
    // MEM_RELEASE requires a size of 0.
    VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace tavik::platform
