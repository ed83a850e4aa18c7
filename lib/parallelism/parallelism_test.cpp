/*
 * Tests the CPU count decision through hand-built ParallelismFacts, so the cgroup cases need no
 * real cgroup. One case table checks available_parallelism_from, and another checks the quota file
 * paths that cgroup_quota_file_paths derives. The last two tests call available_parallelism on the
 * running process, one of them in a child process whose affinity mask is cut down to a single CPU.
 */
#include "parallelism/parallelism.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace {

struct ParallelismCase {
    std::string_view name;
    ParallelismFacts facts;
    std::size_t expected;
};

// The arguments follow the field order of ParallelismFacts; the cgroup text defaults to unread and
// the file map to empty.
ParallelismFacts facts_of(std::optional<std::size_t> affinity, std::optional<std::size_t> online,
                          std::optional<std::string> proc_self_cgroup = std::nullopt,
                          std::map<std::string, std::string, std::less<>> files = {}) {
    return {affinity, online, std::move(proc_self_cgroup), std::move(files)};
}

TEST(AvailableParallelism, AffinityOrOnlineCpusCappedByTheSmallestQuota) {
    // v1_nested names the cpu controller only on its second line, so its quota files resolve under
    // cpu,cpuacct/docker/abc and that hierarchy's root.
    const std::string v2_nested = "0::/user.slice/job\n";
    const std::string v1_nested = "12:pids:/x\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n";
    // In the nested v2 case, the levels read unlimited, 200000/100000 = 2 and 500000/100000 = 5,
    // so the minimum of 2 wins. In the garbled case, each file fails a different check: a single
    // field, a non-digit and a zero period.
    const ParallelismCase cases[] = {
        {"affinity mask wins over online CPUs", facts_of(6, 8), 6},
        {"online CPUs where the mask is unknown", facts_of(std::nullopt, 8), 8},
        {"online CPUs where the mask came back empty", facts_of(0, 8), 8},
        {"unreadable /proc/self/cgroup caps nothing", facts_of(8, 8, std::nullopt), 8},
        {"v2 unlimited", facts_of(8, 8, "0::/\n", {{"/sys/fs/cgroup/cpu.max", "max 100000\n"}}), 8},
        {"v2 quota rounded down", facts_of(8, 8, "0::/\n", {{"/sys/fs/cgroup/cpu.max", "399999 100000\n"}}), 3},
        {"v2 quota below one CPU", facts_of(8, 8, "0::/\n", {{"/sys/fs/cgroup/cpu.max", "50000 100000\n"}}), 1},
        {"v2 quota above the CPU count", facts_of(4, 8, "0::/\n", {{"/sys/fs/cgroup/cpu.max", "900000 100000"}}), 4},
        {"v2 smallest quota on the way to the root",
         facts_of(8, 8, v2_nested,
                  {{"/sys/fs/cgroup/user.slice/job/cpu.max", "max 100000\n"},
                   {"/sys/fs/cgroup/user.slice/cpu.max", "200000 100000\n"},
                   {"/sys/fs/cgroup/cpu.max", "500000 100000\n"}}),
         2},
        {"v2 garbled or partial texts cap nothing",
         facts_of(8, 8, v2_nested,
                  {{"/sys/fs/cgroup/user.slice/job/cpu.max", "max"},
                   {"/sys/fs/cgroup/user.slice/cpu.max", "2x0000 100000\n"},
                   {"/sys/fs/cgroup/cpu.max", "100000 0\n"}}),
         8},
        {"v1 quota and period",
         facts_of(8, 8, v1_nested,
                  {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}}),
         2},
        {"v1 unlimited quota",
         facts_of(8, 8, v1_nested,
                  {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}}),
         8},
        {"v1 quota without a readable period",
         facts_of(8, 8, v1_nested, {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "100000\n"}}), 8},
        // A container whose mount shows only its own cgroup: the nested path is missing
        // and the quota sits at the mount's root.
        {"v1 quota at the root of the hierarchy",
         facts_of(8, 8, v1_nested,
                  {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
                   {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}}),
         3},
        {"hierarchies without the cpu controller are not read",
         facts_of(8, 8, "3:cpuacct:/\n1:name=systemd:/\n",
                  {{"/sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000\n"},
                   {"/sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000\n"}}),
         8},
    };
    // ASSERT ends the loop at the first case that fails to produce a value, since every case here
    // expects one.
    for (const ParallelismCase& c : cases) {
        const Result<std::size_t> found = available_parallelism_from(c.facts);
        ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error();
        EXPECT_EQ(*found, c.expected) << c.name;
    }
}

// Neither zero counts nor a readable quota rescue a missing CPU count: a quota only caps a count,
// it never supplies one.
TEST(AvailableParallelism, FailsOnlyWithoutAnyCpuCount) {
    const std::string message =
        "available parallelism is unknown: neither the CPU affinity mask nor the online CPU count could be read";
    for (const ParallelismFacts& facts :
         {facts_of(std::nullopt, std::nullopt), facts_of(0, 0),
          facts_of(std::nullopt, std::nullopt, "0::/\n", {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}})}) {
        const Result<std::size_t> found = available_parallelism_from(facts);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), message);
    }
}

TEST(CgroupQuotaFiles, OwnCgroupFirstThenEachAncestor) {
    struct PathsCase {
        std::string_view proc_self_cgroup;
        std::vector<std::string> expected;
    };
    // The colon case keeps colons inside the path and skips empty components, and the ".." case
    // collapses to the mount root. The mixed case lists paths in line order and skips cpuset, and
    // lines with fewer than two colons are ignored.
    const PathsCase cases[] = {
        {"0::/\n", {"/sys/fs/cgroup/cpu.max"}},
        {"0::/a/b\n", {"/sys/fs/cgroup/a/b/cpu.max", "/sys/fs/cgroup/a/cpu.max", "/sys/fs/cgroup/cpu.max"}},
        {"0::/a:b//c/\n", {"/sys/fs/cgroup/a:b/c/cpu.max", "/sys/fs/cgroup/a:b/cpu.max", "/sys/fs/cgroup/cpu.max"}},
        // Outside the namespace's visible root: only that root can be read.
        {"0::/../../other\n", {"/sys/fs/cgroup/cpu.max"}},
        {"2:cpu,cpuacct:/x\n",
         {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us",
          "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us"}},
        {"3:cpuset:/\n1:cpu:/\n0::/\n",
         {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/cpu.cfs_period_us", "/sys/fs/cgroup/cpu.max"}},
        {"", {}},
        {"garbage\n1:cpu\n", {}},
    };
    for (const PathsCase& c : cases) {
        EXPECT_EQ(cgroup_quota_file_paths(c.proc_self_cgroup), c.expected) << c.proc_self_cgroup;
    }
}

// Only bounds are checked, since the CPUs and quotas of the machine running the test vary.
TEST(AvailableParallelism, ThisProcessGetsAtLeastOneAndNoMoreThanTheOnlineCpus) {
    const Result<std::size_t> found = available_parallelism();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_GE(*found, 1u);
    EXPECT_LE(*found, static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// The platform layer reads the mask of the process itself: narrowed to one CPU, the answer is 1.
TEST(AvailableParallelism, FollowsTheAffinityMaskOfThisProcess) {
    // EXPECT_EXIT runs the block in a child process, so narrowing its mask leaves the other tests
    // untouched. Exit codes 2 and 3 mark setup failures, distinct from 1 for a wrong answer. The
    // loop picks the lowest CPU still in the mask.
    EXPECT_EXIT(
        {
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) std::_Exit(2);
            int first = 0;
            while (!CPU_ISSET(first, &allowed))
                ++first;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(3);
            const Result<std::size_t> found = available_parallelism();
            std::_Exit(found && *found == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
