/*
 * Lets a test process put faults on itself. Two functions install seccomp filters that make chosen
 * system calls fail with an errno, and one lowers the address-space limit. These faults last for
 * the rest of the process, so the usual order is holds_in_child first, then the fault inside its
 * body, then the code under test.
 */
#include "test_support/fault_injection.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <span>

namespace {

// No-new-privileges is set first because the kernel lets an unprivileged process install a filter
// only under it.
void install_filter(std::span<sock_filter> filter) {
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

}  // namespace

void refuse_directory_opens() {
    // Only openat is checked, and only the low word of its flags: with O_DIRECTORY set it returns
    // EACCES, and every other call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_filter(filter);
}

void refuse_mappings_from(unsigned int min_nbytes) {
    // The length is a 64-bit argument; classic BPF loads it as two 32-bit words (low first
    // on this little-endian host).
    constexpr unsigned int length_low = offsetof(seccomp_data, args[1]);
    // A nonzero high length word means 4 GiB or more and goes straight to ENOMEM; otherwise the
    // low word is compared, so with 1 MiB a 2 MiB mapping fails and a 4 KiB one passes.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mmap, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, length_low + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, length_low),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, min_nbytes, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    install_filter(filter);
}

bool limit_address_space_growth(std::size_t headroom_nbytes) {
    // The first field of statm is the size of every mapping, in pages.
    std::FILE* const statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    unsigned long long mapped_pages = 0;
    const bool read = std::fscanf(statm, "%llu", &mapped_pages) == 1;
    std::fclose(statm);
    if (!read) return false;
    const auto page_nbytes = static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // Only the soft limit changes, and setrlimit refuses one above the kept hard limit. With 5000
    // pages of 4096 bytes and 1 MiB of headroom the limit is 21528576 bytes.
    limit.rlim_cur = static_cast<rlim_t>(mapped_pages) * page_nbytes + headroom_nbytes;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

bool holds_in_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    // _exit skips exit handlers and stdio flushing in the child; a child killed by a signal counts
    // as false.
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
