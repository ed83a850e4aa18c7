/*
 * Decides how many CPUs the process may use from a ParallelismFacts record, without reading the
 * system itself. quota_directories parses the /proc/self/cgroup text into the directories that may
 * hold CPU quotas, own cgroup first and then each ancestor. cgroup_quota_file_paths turns those
 * directories into file paths for the platform layer to read, and available_parallelism_from looks
 * the same paths up in the facts' file map. The count starts from the affinity mask or the online
 * count and is lowered by each readable quota in turn, so the smallest quota wins.
 */
#include "parallelism/parallelism.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

constexpr std::string_view cgroup_mount_root = "/sys/fs/cgroup";

struct QuotaDirectory {
    bool is_cgroup_v2 = false;
    std::string path;
};

// Keeps empty parts, so "a,,b" gives three parts and "" gives one empty part; callers skip empties
// where they matter.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The directory of the cgroup and of each ancestor, own cgroup first. A path that leaves
// the hierarchy's visible root (a cgroup namespace shows those with "..") can only be
// followed to that root.
void append_up_to_root(std::string_view mount_dir, std::string_view own_path, bool is_cgroup_v2,
                       std::vector<QuotaDirectory>& out) {
    std::vector<std::string_view> components;
    for (const std::string_view component : split(own_path, '/')) {
        if (component.empty()) continue;
        // Any "." or ".." component discards the whole path, leaving only the mount directory
        // itself.
        if (component == "." || component == "..") {
            components.clear();
            break;
        }
        components.push_back(component);
    }
    // Counts down from the full depth to zero, so the own cgroup comes first and the mount root
    // last. For "/a/b" this yields root/a/b, root/a and then root.
    for (std::size_t depth = components.size() + 1; depth-- > 0;) {
        std::string dir(mount_dir);
        for (std::size_t i = 0; i < depth; ++i)
            dir.append("/").append(components[i]);
        out.push_back({is_cgroup_v2, std::move(dir)});
    }
}

// Lines read "hierarchy-id:controllers:path"; the path itself may hold colons.
std::vector<QuotaDirectory> quota_directories(std::string_view proc_self_cgroup) {
    std::vector<QuotaDirectory> dirs;
    for (const std::string_view line : split(proc_self_cgroup, '\n')) {
        const std::size_t first = line.find(':');
        // Only the first two colons split the fields; the path keeps any later colons, as in
        // "0::/a:b".
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        // Hierarchy 0 with no controllers is the unified v2 line, whose files sit directly under
        // the mount root.
        if (id == "0" && controllers.empty()) {
            append_up_to_root(cgroup_mount_root, path, true, dirs);
            continue;
        }
        const std::vector<std::string_view> names = split(controllers, ',');
        // A v1 line counts only when "cpu" is one of its comma-separated controllers. Its
        // directory is named after the whole controller list, for example cpu,cpuacct.
        if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
        append_up_to_root(std::string(cgroup_mount_root) + "/" + std::string(controllers), path, false, dirs);
    }
    return dirs;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\n");
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars into an unsigned value rejects a leading minus, so a v1 quota of -1 fails here
    // and caps nothing. Trailing text such as "2x0000" fails the end check.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::size_t> cpus_of_quota(std::string_view limit_text, std::string_view period_text) {
    const std::optional<std::uint64_t> limit = parse_decimal(limit_text);
    const std::optional<std::uint64_t> period = parse_decimal(period_text);
    if (!limit || !period || *period == 0) return std::nullopt;
    // A zero period was rejected above. The division rounds down, and the floor of 1 keeps a
    // sub-CPU quota usable: 399999/100000 gives 3, while 50000/100000 gives 0 and so becomes 1.
    return std::max<std::uint64_t>(*limit / *period, 1);
}

// Returns a pointer into the facts' map, valid only as long as the facts live, or nullptr for a
// file that was not read.
const std::string* file_text(const ParallelismFacts& facts, const std::string& path) {
    const auto found = facts.cgroup_file_texts.find(path);
    return found == facts.cgroup_file_texts.end() ? nullptr : &found->second;
}

// "max" (no limit) or "limit period" in cpu.max; a quota of -1 (no limit) in cgroup v1.
std::optional<std::size_t> quota_cap(const ParallelismFacts& facts, const QuotaDirectory& dir) {
    if (dir.is_cgroup_v2) {
        const std::string* cpu_max = file_text(facts, dir.path + "/cpu.max");
        if (cpu_max == nullptr) return std::nullopt;
        // After trailing whitespace is dropped, cpu.max must hold exactly two space-separated
        // fields; a lone "max" or any extra space gives no cap.
        const std::vector<std::string_view> fields = split(trimmed(*cpu_max), ' ');
        if (fields.size() != 2) return std::nullopt;
        return cpus_of_quota(fields[0], fields[1]);
    }
    const std::string* quota = file_text(facts, dir.path + "/cpu.cfs_quota_us");
    const std::string* period = file_text(facts, dir.path + "/cpu.cfs_period_us");
    if (quota == nullptr || period == nullptr) return std::nullopt;
    return cpus_of_quota(trimmed(*quota), trimmed(*period));
}

}  // namespace

// Each v2 directory gives one file and each v1 directory gives two, quota before period, in the
// same order quota_directories lists the directories.
std::vector<std::string> cgroup_quota_file_paths(std::string_view proc_self_cgroup) {
    std::vector<std::string> paths;
    for (const QuotaDirectory& dir : quota_directories(proc_self_cgroup)) {
        if (dir.is_cgroup_v2) {
            paths.push_back(dir.path + "/cpu.max");
            continue;
        }
        paths.push_back(dir.path + "/cpu.cfs_quota_us");
        paths.push_back(dir.path + "/cpu.cfs_period_us");
    }
    return paths;
}

Result<std::size_t> available_parallelism_from(const ParallelismFacts& facts) {
    std::size_t cpus = 0;
    // A count of zero is treated like an unknown one, and the online count is used instead.
    if (facts.affinity_cpu_count.value_or(0) > 0) {
        cpus = *facts.affinity_cpu_count;
    } else if (facts.online_cpu_count.value_or(0) > 0) {
        cpus = *facts.online_cpu_count;
    } else {
        return fail(
            "available parallelism is unknown: neither the CPU affinity mask nor the online CPU count could be read");
    }
    // Without the cgroup text, no quota can be located and the CPU count stands.
    if (!facts.proc_self_cgroup) return cpus;
    for (const QuotaDirectory& dir : quota_directories(*facts.proc_self_cgroup)) {
        const std::optional<std::size_t> cap = quota_cap(facts, dir);
        // Missing or unparsable quotas are skipped, and each remaining quota can only lower the
        // count, never raise it.
        if (cap) cpus = std::min(cpus, *cap);
    }
    return cpus;
}

Result<std::size_t> available_parallelism() { return available_parallelism_from(read_parallelism_facts()); }
