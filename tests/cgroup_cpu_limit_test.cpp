/*
 * Checks how a CPU limit is read from cgroup text. processors_for_cpu_max takes the single "quota
 * period" line of a v2 limit, and processors_for_cfs takes a v1 quota and period given apart. Each
 * divides quota by period, rounds up to at least one, and gives nothing when the limit is
 * unlimited or unreadable. cpu_cgroup_folders pairs a process's cgroup lines with mount lines and
 * lists, for each hierarchy holding the cpu controller, the folders from the process's group up to
 * its mount point, each tagged with its version.
 */
#include "platform/cgroup_cpu_limit.hpp"

#include <gtest/gtest.h>

namespace tavik::platform {
namespace {

TEST(CgroupCpuLimit, QuotaTextsAsProcessors) {
    EXPECT_EQ(processors_for_cpu_max("max 100000\n"), std::nullopt);
    EXPECT_EQ(processors_for_cpu_max("100000 100000\n"), 1u);
    // 150000 / 100000 is 1.5, which rounds up to two processors.
    EXPECT_EQ(processors_for_cpu_max("150000 100000\n"), 2u);  // rounded up
    EXPECT_EQ(processors_for_cpu_max("200000 100000"), 2u);
    EXPECT_EQ(processors_for_cpu_max("1000 100000\n"), 1u);  // at least one
    EXPECT_EQ(processors_for_cpu_max("banana 100000\n"), std::nullopt);
    // A zero period gives no value rather than a division by zero.
    EXPECT_EQ(processors_for_cpu_max("100000 0\n"), std::nullopt);
    EXPECT_EQ(processors_for_cpu_max(""), std::nullopt);
    // A v1 quota of -1 is read as no limit.
    EXPECT_EQ(processors_for_cfs("-1\n", "100000\n"), std::nullopt);
    // 350000 / 100000 is 3.5, which rounds up to four.
    EXPECT_EQ(processors_for_cfs("350000\n", "100000\n"), 4u);
    EXPECT_EQ(processors_for_cfs("50000\n", "100000\n"), 1u);
    EXPECT_EQ(processors_for_cfs("x\n", "100000\n"), std::nullopt);
}

// A v1 mount carrying cpu and cpuacct, a v1 mount carrying only cpuset, and the cgroup2 hierarchy
// under unified.
constexpr std::string_view kHybridMounts =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "34 31 0:31 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";

TEST(CgroupCpuLimit, FoldersFromTheGroupUpToTheMount) {
    // The memory line has no mount here and the cpuset mount lacks the cpu controller, so only the
    // cpu,cpuacct line and the 0:: line give folders; /relay/job climbs to /relay and then to the
    // mount point itself.
    const std::string_view cgroup =
        "4:memory:/x\n3:cpuset:/\n2:cpu,cpuacct:/relay/job\n0::/relay/job\n";
    EXPECT_EQ(cpu_cgroup_folders(cgroup, kHybridMounts),
              (std::vector<CgroupFolder>{
                  {CgroupVersion::v1, "/sys/fs/cgroup/cpu,cpuacct/relay/job"},
                  {CgroupVersion::v1, "/sys/fs/cgroup/cpu,cpuacct/relay"},
                  {CgroupVersion::v1, "/sys/fs/cgroup/cpu,cpuacct"},
                  {CgroupVersion::v2, "/sys/fs/cgroup/unified/relay/job"},
                  {CgroupVersion::v2, "/sys/fs/cgroup/unified/relay"},
                  {CgroupVersion::v2, "/sys/fs/cgroup/unified"},
              }));
}

TEST(CgroupCpuLimit, ContainerViews) {
    // A container of its own: the group is the mount's root.
    EXPECT_EQ(cpu_cgroup_folders("0::/\n", "25 20 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"),
              (std::vector<CgroupFolder>{{CgroupVersion::v2, "/sys/fs/cgroup"}}));
    // The host's group path, with the container's group mounted as the root.
    EXPECT_EQ(cpu_cgroup_folders("0::/docker/abc\n",
                                 "25 20 0:22 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"),
              (std::vector<CgroupFolder>{{CgroupVersion::v2, "/sys/fs/cgroup"}}));
    // A blank in a path is written as \040.
    EXPECT_EQ(
        cpu_cgroup_folders("0::/a b\n", "25 20 0:22 / /c\\040g rw - cgroup2 cgroup2 rw\n"),
        (std::vector<CgroupFolder>{{CgroupVersion::v2, "/c g/a b"}, {CgroupVersion::v2, "/c g"}}));
    // No hierarchy mounted, or none with the cpu controller: no folder.
    EXPECT_TRUE(cpu_cgroup_folders("0::/x\n3:cpuset:/\n", "").empty());
    // Lines without the id:controllers:path shape are skipped rather than failing the whole read.
    EXPECT_TRUE(cpu_cgroup_folders("garbage\n\n", kHybridMounts).empty());
}

}  // namespace
}  // namespace tavik::platform
