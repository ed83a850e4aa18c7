#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// What the platform could tell about the CPUs this process may use. Anything that could
// not be read stays empty; the decision itself is a pure function of this record.
struct ParallelismFacts {
    std::optional<std::size_t> affinity_cpu_count;  // CPUs in the affinity mask
    std::optional<std::size_t> online_cpu_count;
    std::optional<std::string> proc_self_cgroup;  // the text of /proc/self/cgroup
    // The text of every cgroup quota file that could be read, by path (the paths of
    // cgroup_quota_file_paths; the others are never looked at).
    std::map<std::string, std::string, std::less<>> cgroup_file_texts;
};

// The quota files that bound a process whose /proc/self/cgroup reads as given: cpu.max
// (cgroup v2) or cpu.cfs_quota_us and cpu.cfs_period_us (cgroup v1, the hierarchy holding
// the cpu controller) in its own cgroup and every ancestor up to the hierarchy's root.
std::vector<std::string> cgroup_quota_file_paths(std::string_view proc_self_cgroup);

// The number of CPUs the process may run on: the affinity mask's count (the online count
// where the mask is unknown or empty), capped by the smallest cgroup CPU quota found
// (limit / period rounded down, at least 1; an unlimited or unreadable quota caps nothing).
// Fails only when neither CPU count is known.
Result<std::size_t> available_parallelism_from(const ParallelismFacts& facts);

// Reads the facts of the running process and decides. Callers sizing worker pools treat a
// failure as one CPU's worth of workers.
ParallelismFacts read_parallelism_facts();
Result<std::size_t> available_parallelism();
