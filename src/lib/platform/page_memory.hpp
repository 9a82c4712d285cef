// Memory straight from the system, in whole pages, outside the heap: given back to the system
// the moment it is freed. Any thread.
#pragma once

#include <cstddef>

namespace tavik::platform {

// `bytes` of zeroed, writable memory, or null when the system has none.
void* allocate_pages(std::size_t bytes) noexcept;
// Gives back memory that allocate_pages returned for the same `bytes`.
void free_pages(void* memory, std::size_t bytes) noexcept;

}  // namespace tavik::platform
