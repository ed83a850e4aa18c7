// LD_PRELOAD shim that puts one fault on a program's file system calls, for the crash and
// fault tests. It watches the calls that create, fill, sync, link, move and close files:
//   NIMBREL_SHIM_CALLS   comma-separated call families to watch (default: all of them):
//                        write, fsync, link, rename, mkdir, openat, close, unlink
//   NIMBREL_SHIM_AT      the Nth watched call (1-based, counted over the whole process) is hit
//   NIMBREL_SHIM_ACTION  kill (SIGKILL before the call runs), stop (SIGSTOP before the call
//                        runs, which then goes on once continued) or EIO, ENOSPC, EDQUOT (the
//                        call fails with that errno and does nothing)
//   NIMBREL_SHIM_LOG     a file that receives one line per watched call: "family path-or-fd"
// Standard input, output and error are never watched: the faults are for the files a program
// writes, and the refusal line must still reach the test.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each family indexes both watched[] and family_names, so the enum order and the name table must
// stay in step; family_count sizes both arrays.
enum Family : unsigned { f_write, f_fsync, f_link, f_rename, f_mkdir, f_openat, f_close, f_unlink, family_count };
constexpr const char* family_names[family_count] = {"write", "fsync", "link", "rename",
                                                   "mkdir", "openat", "close", "unlink"};

enum class Action : unsigned char { kill, stop, fail };

// Until the constructor runs nothing is watched. at 0 hits nothing, because the first watched call
// is numbered 1. The default action is kill, and log_fd -1 means no log.
struct Settings {
    bool watched[family_count] = {};
    long at = 0;
    Action action = Action::kill;
    int fault_errno = 0;
    int log_fd = -1;
};

// Written only by read_settings before main, then read without locks.
Settings settings;
// Atomic, so calls from several threads each draw a distinct number and at most one can equal
// settings.at.
std::atomic<long> watched_calls{0};

// Any other word gives 0, including "stop" and "kill".
int errno_named(const char* name) {
    if (std::strcmp(name, "EIO") == 0) return EIO;
    if (std::strcmp(name, "ENOSPC") == 0) return ENOSPC;
    if (std::strcmp(name, "EDQUOT") == 0) return EDQUOT;
    return 0;
}

// Runs as the library loads, before the program's main. A family is watched when its name is a
// whole comma-separated item: "write,close" watches write and close, "writ" watches nothing, and
// empty items never match. An unset or empty variable watches every family.
[[gnu::constructor]] void read_settings() {
    const char* calls = std::getenv("NIMBREL_SHIM_CALLS");
    for (unsigned f = 0; f < family_count; ++f) {
        if (calls == nullptr || *calls == '\0') {
            settings.watched[f] = true;
            continue;
        }
        const std::size_t name_len = std::strlen(family_names[f]);
        for (const char* p = calls; *p != '\0';) {
            const char* comma = std::strchr(p, ',');
            const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
            if (len == name_len && std::strncmp(p, family_names[f], len) == 0) settings.watched[f] = true;
            p += len + (comma ? 1 : 0);
        }
    }
    // Text that does not start with a number gives 0, so no call is hit.
    if (const char* at = std::getenv("NIMBREL_SHIM_AT")) settings.at = std::strtol(at, nullptr, 10);
    if (const char* action = std::getenv("NIMBREL_SHIM_ACTION")) {
        settings.fault_errno = errno_named(action);
        // An errno name picks fail and "stop" picks stop; any other word keeps the default kill,
        // with fault_errno 0.
        if (settings.fault_errno != 0) settings.action = Action::fail;
        if (std::strcmp(action, "stop") == 0) settings.action = Action::stop;
    }
    if (const char* log = std::getenv("NIMBREL_SHIM_LOG")) {
        // Opened through syscall by number, so the shim's own openat wrapper neither counts nor
        // faults the log file. A failed open leaves -1 and logging off.
        settings.log_fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log,
                                                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    }
}

// Writes by raw syscall for the same reason: the write wrapper would count each log line as a
// watched call. A line longer than the buffer is cut to 511 bytes.
void log_call(Family family, const char* what) {
    if (settings.log_fd < 0) return;
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s %s\n", family_names[family], what);
    if (n > 0) ::syscall(SYS_write, settings.log_fd, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

// True when this call is the one to fail (errno set); a kill never returns.
bool hits(Family family, const char* what) {
    // Unwatched families are neither logged nor counted, so NIMBREL_SHIM_AT numbers only watched
    // calls. A call is logged before it is counted, so the hit call is in the log too.
    if (!settings.watched[family]) return false;
    log_call(family, what);
    // With at 3, the third watched call in the process is hit, whichever thread makes it. Later
    // calls pass, because the count only grows.
    const long n = watched_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n != settings.at) return false;
    switch (settings.action) {
        // SIGKILL is sent through raw syscalls. The pause loop keeps the real call from running
        // should delivery lag, so a kill never returns.
        case Action::kill:
            ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGKILL);
            for (;;) pause();
        // After SIGSTOP the call goes ahead normally once the process is continued, hence false.
        case Action::stop:
            ::syscall(SYS_kill, ::syscall(SYS_getpid), SIGSTOP);
            return false;
        case Action::fail:
            break;
    }
    // The wrapper then returns -1 without calling the real function, so the call does nothing.
    errno = settings.fault_errno;
    return true;
}

// Descriptors 0 to 2 are excluded before any counting or logging.
bool hits_fd(Family family, int fd) {
    if (fd >= 0 && fd <= 2) return false;
    if (!settings.watched[family]) return false;
    char what[400] = "fd";
    if (settings.log_fd >= 0) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlinkat does not terminate its text, so the end is written at n. On failure, index 2
        // cuts the text to "fd". A descriptor open on /tmp/x logs as "write /tmp/x".
        const long n = ::syscall(SYS_readlinkat, AT_FDCWD, link, what, sizeof what - 1);
        what[n > 0 ? n : 2] = '\0';
    }
    return hits(family, what);
}

// RTLD_NEXT finds the next definition after this library, normally the C library's. Each wrapper
// caches it in a function-local static on first use.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A mode argument is passed only with O_CREAT or O_TMPFILE. O_TMPFILE shares bits with
// O_DIRECTORY, so its whole mask is compared. The mode arrives promoted to int.
mode_t mode_argument(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// write, pwrite, pwrite64, writev, pwritev, ftruncate and fallocate all count as the write family.
// On a hit each returns -1 with errno set and skips the real call.
ssize_t write(int fd, const void* buf, size_t n) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(fd, buf, n, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return next(fd, buf, n, offset);
}
ssize_t writev(int fd, const struct iovec* iov, int count) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return next(fd, iov, count);
}
ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return next(fd, iov, count, offset);
}
int ftruncate(int fd, off_t length) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    return next(fd, length);
}
int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (hits_fd(f_write, fd)) return -1;
    static const auto next = real<int (*)(int, int, off_t, off_t)>("fallocate");
    return next(fd, mode, offset, length);
}
// fsync and fdatasync share the fsync family.
int fsync(int fd) {
    if (hits_fd(f_fsync, fd)) return -1;
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}
int fdatasync(int fd) {
    if (hits_fd(f_fsync, fd)) return -1;
    static const auto next = real<int (*)(int)>("fdatasync");
    return next(fd);
}
int close(int fd) {
    if (hits_fd(f_close, fd)) {
        // The descriptor is gone either way, as with a real failing close.
        ::syscall(SYS_close, fd);
        // Set again after the raw close, which sets its own errno when it fails.
        errno = settings.fault_errno;
        return -1;
    }
    static const auto next = real<int (*)(int)>("close");
    return next(fd);
}
// link and linkat are keyed and logged by the new name, the path that would appear; the rename
// calls do the same.
int link(const char* from, const char* to) {
    if (hits(f_link, to)) return -1;
    static const auto next = real<int (*)(const char*, const char*)>("link");
    return next(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (hits(f_link, to)) return -1;
    static const auto next = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return next(from_dir, from, to_dir, to, flags);
}
int rename(const char* from, const char* to) {
    if (hits(f_rename, to)) return -1;
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (hits(f_rename, to)) return -1;
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (hits(f_rename, to)) return -1;
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(from_dir, from, to_dir, to, flags);
}
int mkdir(const char* path, mode_t mode) {
    if (hits(f_mkdir, path)) return -1;
    static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
    return next(path, mode);
}
int mkdirat(int dir, const char* path, mode_t mode) {
    if (hits(f_mkdir, path)) return -1;
    static const auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
    return next(dir, path, mode);
}
int unlink(const char* path) {
    if (hits(f_unlink, path)) return -1;
    static const auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}
int unlinkat(int dir, const char* path, int flags) {
    if (hits(f_unlink, path)) return -1;
    static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return next(dir, path, flags);
}

// The mode is taken before the hit check and always forwarded, 0 when the flags carry none. All
// four open variants count as the openat family.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (hits(f_openat, path)) return -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (hits(f_openat, path)) return -1;
    static const auto next = real<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    // A relative path is logged as given, not resolved against dir.
    if (hits(f_openat, path)) return -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat");
    return next(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (hits(f_openat, path)) return -1;
    static const auto next = real<int (*)(int, const char*, int, ...)>("openat64");
    return next(dir, path, flags, mode);
}

// Some writers reach renameat2 through syscall(2) for its no-replace flag.
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& word : a) word = va_arg(args, long);
    va_end(args);
    // For renameat2 the fourth word, a[3], is the new path, matching the rename wrappers that key
    // on the destination.
    if (number == SYS_renameat2 && hits(f_rename, reinterpret_cast<const char*>(a[3]))) return -1;
    static const auto next = real<long (*)(long, ...)>("syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"
