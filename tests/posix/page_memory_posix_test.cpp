// Page memory: blocks of a few MiB start on a 2 MiB boundary, so the system can back them with
// large pages, and the room mapped beyond a block to find that boundary is given back at once,
// the block itself when it is freed.
#include "platform/page_memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tavik::platform {
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

// The process's mapped address space, in KiB.
long mapped_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stol(line.substr(7));
    }
    return -1;
}

TEST(PageMemory, LargeBlocksStartOnALargePageAndMapNoMoreThanTheirPages) {
    ASSERT_GT(mapped_kib(), 0);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t size : {std::size_t{64} * 1024, kLargePage - 1, std::size_t{kLargePage},
                             kLargePage + 1, 2 * kLargePage + 16, 5 * kLargePage + 4097}) {
        const long before = mapped_kib();
        char* block = static_cast<char*>(allocate_pages(size));
        ASSERT_NE(block, nullptr) << size;
        if (size >= kLargePage) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargePage, 0u) << size;
        }
        block[0] = 'a';
        block[size - 1] = 'z';
        EXPECT_EQ(block[size / 2], 0) << size;
        // The room mapped beyond the block to find the boundary is given back at once.
        EXPECT_EQ(mapped_kib() - before,
                  static_cast<long>((size + page - 1) / page * (page / 1024)))
            << size;
        free_pages(block, size);
        EXPECT_EQ(mapped_kib(), before) << size;
    }
}

}  // namespace
}  // namespace tavik::platform
