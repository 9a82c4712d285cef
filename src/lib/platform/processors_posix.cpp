/*
 * Counts the processors this process may use on POSIX: its affinity set, then the smallest CPU
 * quota among its control-group folders, whose files are read here and whose text the
 * cgroup_cpu_limit functions parse. A file that can't be opened drops only that quota source.
 * usable_processor_count takes the lower figure and raises 0 to 1.
 */
#include "platform/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/cgroup_cpu_limit.hpp"

namespace tavik::platform {
namespace {

// Nothing only when the file won't open; otherwise its whole text, read to the end.
std::optional<std::string> file_text(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::size_t affinity_count() {
    // The set must be as large as the kernel's; a machine with more processors than the default
    // set holds answers EINVAL, so the set grows until it fits.
    for (int processors = CPU_SETSIZE; processors <= (1 << 20); processors *= 2) {
        // The set size doubles from CPU_SETSIZE up to 1 << 20 processors; each try allocates and
        // frees its own set.
        cpu_set_t* set = CPU_ALLOC(processors);
        if (set == nullptr)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        const bool known = ::sched_getaffinity(0, size, set) == 0;
        const int count = known ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (known)
            return static_cast<std::size_t>(count);
        // An error other than EINVAL would not go away with a larger set.
        if (errno != EINVAL)
            break;
    }
    // Fallback when the affinity can't be read; it may be 0.
    return std::thread::hardware_concurrency();
}

std::optional<std::size_t> quota_count() {
    const auto cgroup = file_text("/proc/self/cgroup");
    const auto mountinfo = file_text("/proc/self/mountinfo");
    if (!cgroup || !mountinfo)
        return std::nullopt;
    std::optional<std::size_t> lowest;
    for (const CgroupFolder& folder : cpu_cgroup_folders(*cgroup, *mountinfo)) {
        std::optional<std::size_t> limit;
        if (folder.version == CgroupVersion::v2) {
            if (const auto text = file_text(folder.path + "/cpu.max"))
                limit = processors_for_cpu_max(*text);
        } else {
            const auto quota = file_text(folder.path + "/cpu.cfs_quota_us");
            const auto period = file_text(folder.path + "/cpu.cfs_period_us");
            if (quota && period)
                limit = processors_for_cfs(*quota, *period);
        }
        // Every level limits, so the lowest counts: 4 in the group and 2 in its parent give 2.
        if (limit && (!lowest || *limit < *lowest))
            lowest = limit;
    }
    return lowest;
}

}  // namespace

std::size_t usable_processor_count() {
    std::size_t count = affinity_count();
    if (const auto quota = quota_count())
        count = std::min(count, *quota);
    return std::max<std::size_t>(count, 1);
}

}  // namespace tavik::platform
