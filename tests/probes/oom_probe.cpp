// Asks for more memory than any machine has, through the relay's allocation functions, on the
// road named by its one argument; the test expects the one-line report and an abnormal end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <boost/asio/detail/memory.hpp>
#include <boost/asio/recycling_allocator.hpp>

#include "platform/standard_streams.hpp"

// Aligned blocks that can be had come back aligned, writable, and go back without complaint.
bool aligned_blocks_work() {
    for (std::size_t align : {16, 64, 4096}) {
        for (std::size_t size : {0, 1, 100, 5000}) {
            void* p = ::operator new (size, std::align_val_t{align});
            if (reinterpret_cast<std::uintptr_t>(p) % align != 0)
                return false;
            std::memset(p, 0xA5, size);
            ::operator delete (p, size, std::align_val_t{align});
        }
    }
    return true;
}

int main(int argc, char** argv) {
    // As the relay's own main does first.
    tavik::platform::prepare_standard_streams();
    if (!aligned_blocks_work()) {
        std::printf("aligned allocation is broken\n");
        return 3;
    }
    const std::string_view road = argc > 1 ? argv[1] : "plain";
    volatile std::size_t size = static_cast<std::size_t>(1) << 62;
    constexpr std::align_val_t kAlign{64};
    void* p = nullptr;
    if (road == "plain") {
        p = ::operator new(size);
    } else if (road == "array") {
        p = ::operator new[](size);
    } else if (road == "aligned") {
        p = ::operator new(size, kAlign);
    } else if (road == "aligned-array") {
        p = ::operator new[](size, kAlign);
    } else if (road == "nothrow") {
        p = ::operator new(size, std::nothrow);
    } else if (road == "nothrow-aligned") {
        p = ::operator new(size, kAlign, std::nothrow);
    } else if (road == "asio-aligned") {
        p = boost::asio::aligned_new(64, size);
    } else if (road == "asio-handler") {
        // The road of every handler's memory: the per-thread recycling allocator.
        p = boost::asio::recycling_allocator<char>().allocate(size);
    } else {
        std::printf("unknown road %s\n", argv[1]);
        return 2;
    }
    std::printf("allocated %p\n", p);
    return 0;
}
