// The platform side of the parallelism query: it only reads, and everything it cannot
// read is left empty for the decision in parallelism.cpp.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/descriptor_read.h"
#include "parallelism/parallelism.h"

namespace {

// Every file read here is a few lines of kernel text; anything longer is not what we expect.
constexpr std::size_t max_text_nbytes = 65'536;

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

// The mask is asked for at growing sizes: the kernel refuses one smaller than its own.
std::optional<std::size_t> read_affinity_cpu_count() {
    for (std::size_t cpu_capacity = 1024; cpu_capacity <= (std::size_t{1} << 22); cpu_capacity *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpu_capacity));
        if (!set) return std::nullopt;
        const std::size_t set_nbytes = CPU_ALLOC_SIZE(cpu_capacity);
        CPU_ZERO_S(set_nbytes, set.get());
        if (sched_getaffinity(0, set_nbytes, set.get()) == 0) {
            const int count = CPU_COUNT_S(set_nbytes, set.get());
            if (count <= 0) return std::nullopt;
            return static_cast<std::size_t>(count);
        }
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> read_online_cpu_count() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

// Kernel text files report no size, so they are read to their end.
std::optional<std::string> read_small_text(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read_retrying(fd, chunk, sizeof chunk);
        if (n < 0 || text.size() + static_cast<std::size_t>(n) > max_text_nbytes) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

}  // namespace

ParallelismFacts read_parallelism_facts() {
    ParallelismFacts facts;
    facts.affinity_cpu_count = read_affinity_cpu_count();
    facts.online_cpu_count = read_online_cpu_count();
    facts.proc_self_cgroup = read_small_text("/proc/self/cgroup");
    if (!facts.proc_self_cgroup) return facts;
    for (const std::string& path : cgroup_quota_file_paths(*facts.proc_self_cgroup)) {
        std::optional<std::string> text = read_small_text(path);
        if (text) facts.cgroup_file_texts.emplace(path, std::move(*text));
    }
    return facts;
}
