#include "platform/processors.hpp"

#include <windows.h>

#include <bit>
#include <thread>

namespace tavik::platform {

std::size_t usable_processor_count() {
    // The affinity mask names the processors of the process's group that it may run on.
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        return static_cast<std::size_t>(
            std::popcount(static_cast<unsigned long long>(process_mask)));
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

}  // namespace tavik::platform
