// AddressSanitizer cannot tell the bytes written into a block from its spare room unless told.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TAVIK_ADDRESS_SANITIZER
#define TAVIK_ADDRESS_SANITIZER 0
#endif

#if TAVIK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace tavik {

// The sanitizer keeps 8-byte granules, each addressable up to a point: where a mark ends part-way
// into a granule whose later bytes stay addressable, that granule's share of the mark is lost.
inline void mark_unaddressable([[maybe_unused]] const void* memory,
                               [[maybe_unused]] std::size_t bytes) {
#if TAVIK_ADDRESS_SANITIZER
    __asan_poison_memory_region(memory, bytes);
#endif
}

inline void mark_addressable([[maybe_unused]] const void* memory,
                             [[maybe_unused]] std::size_t bytes) {
#if TAVIK_ADDRESS_SANITIZER
    __asan_unpoison_memory_region(memory, bytes);
#endif
}

}  // namespace tavik
