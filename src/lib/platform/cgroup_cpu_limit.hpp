// Reading a control group's CPU quota as a processor count, from the texts the kernel shows in
// /proc/self/cgroup, /proc/self/mountinfo and the group folders. Pure text work, so it is built
// and tested everywhere; only the POSIX processor count reads the files. Plain values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::platform {

enum class CgroupVersion { v1, v2 };

// A folder whose CPU quota limits this process.
struct CgroupFolder {
    CgroupVersion version;
    std::string path;

    friend bool operator==(const CgroupFolder&, const CgroupFolder&) = default;
};

// The folders of the process's CPU control groups, each group first and then its ancestors up
// to the mount point: every level's quota applies. `cgroup` is /proc/self/cgroup's text and
// `mountinfo` is /proc/self/mountinfo's. A group whose hierarchy is not mounted is left out.
std::vector<CgroupFolder> cpu_cgroup_folders(std::string_view cgroup, std::string_view mountinfo);

// A bandwidth quota as processors: quota / period rounded up, at least 1. Nothing when there is
// no limit (a negative quota) or the figures make no sense.
std::optional<std::size_t> processors_for_quota(long long quota, long long period);

// cgroup v2's cpu.max: "max 100000" (no limit) or "150000 100000".
std::optional<std::size_t> processors_for_cpu_max(std::string_view text);

// cgroup v1's cpu.cfs_quota_us (-1 for no limit) and cpu.cfs_period_us.
std::optional<std::size_t> processors_for_cfs(std::string_view quota, std::string_view period);

}  // namespace tavik::platform
