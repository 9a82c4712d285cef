#include "platform/page_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace tavik::platform {
namespace {

// A body of a few MiB is written once, front to back, into fresh memory. In 4 KiB pages that is
// a fault per 4 KiB, which inside a virtual machine costs about as much as the rest of reading
// the body; in 2 MiB pages it is one fault per 2 MiB. Only whole 2 MiB stretches inside the
// block become large pages, so the block costs no more memory than its own pages.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

void* map(std::size_t bytes) noexcept {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

void* allocate_pages(std::size_t bytes) noexcept {
    if (bytes < kLargePage || bytes > std::numeric_limits<std::size_t>::max() - 2 * kLargePage)
        return map(bytes);
    // Map a large page more than asked, keep the stretch that starts on a large-page boundary.
    const std::size_t span = bytes + kLargePage;
    void* mapped = map(span);
    if (mapped == nullptr)
        return nullptr;
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const auto start = (first + kLargePage - 1) & ~(kLargePage - 1);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto end = (start + bytes + page - 1) & ~(page - 1);
    if (start > first)
        munmap(mapped, start - first);
    if (first + span > end)
        munmap(reinterpret_cast<void*>(end), first + span - end);
    void* memory = reinterpret_cast<void*>(start);
    // Only advice: where the system has no large pages, the block is plain pages.
    madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

void free_pages(void* memory, std::size_t bytes) noexcept {
    munmap(memory, bytes);
}

}  // namespace tavik::platform
