/*
 * Prepares a restore into a directory that must not exist yet. check_restore_destination refuses
 * any existing entry under either spelling, then splits the path into a parent and a name.
 * staging_directory_name gives a hidden name tied to the process and the instant. The other
 * helpers open directories, list them, remove trees, rename without replacing and sync, and all
 * take an open parent descriptor or a path. Each one reports failure through a Result carrying
 * io_error_text, except remove_tree_at, which reports nothing.
 */
#include "kz3_checkpoint/restore_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/directory_entries.h"
#include "base/messages.h"
#include "base/utf8.h"

namespace {

Result<void> io_failure(int error_number) { return fail(io_error_text(os_error_text(error_number))); }

// The do-while writes "0" for zero. For 305, the digits come out as 5, 0 and 3, each put in front,
// giving "305".
std::string u128_decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// Trailing separators and "." components name nothing: "out/", "out/." and "out/./" are all
// out. A lone "." or "/" is kept.
std::string_view without_trailing_empty_components(std::string_view path) {
    // One character is dropped per pass. "out/./" goes to "out/.", then "out/", then "out". "/."
    // stops at "/" because of the size check.
    while (path.size() > 1 && (path.back() == '/' || path.ends_with("/.")))
        path.remove_suffix(1);
    return path;
}

}  // namespace

Result<RestoreDestination> check_restore_destination(std::string_view destination) {
    const std::string_view trimmed = without_trailing_empty_components(destination);
    // "out/" and "out" name one destination; an entry under either spelling is refused.
    struct stat status {};
    // lstat does not follow links, so even a dangling symlink at either spelling counts as an
    // existing entry.
    if (::lstat(std::string(destination).c_str(), &status) == 0 ||
        ::lstat(std::string(trimmed).c_str(), &status) == 0) {
        return fail("refusing to replace KZ3 restore destination " + path_display(destination));
    }
    const std::size_t slash = trimmed.rfind('/');
    // With no slash the parent is ".". "a/b/out" splits into parent "a/b" and name "out".
    RestoreDestination split{".", std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1))};
    if (slash != std::string_view::npos) {
        // The parent is a path too: "a//out" and "a/./out" both live in a.
        split.parent = std::string(without_trailing_empty_components(trimmed.substr(0, slash)));
        // For "/out" the text before the slash is empty, so the parent is the root.
        if (split.parent.empty()) split.parent = "/";
    }
    // stat follows links here, so a parent that is a symlink to a directory is accepted.
    if (::stat(split.parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return fail("KZ3 restore parent does not exist: " + path_display(split.parent));
    }
    // A lone "." has no slash and becomes the name itself. A lone "/" leaves an empty name. Both
    // are refused here, as is "..".
    const bool is_normal = !split.name.empty() && split.name != "." && split.name != ".." && split.name != "/";
    if (!is_normal || validate_utf8(split.name)) return fail("KZ3 restore destination needs a UTF-8 file name");
    return split;
}

Result<std::string> staging_directory_name(std::string_view name) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return fail("system clock precedes epoch: second time provided was later than self");
    const unsigned __int128 nanoseconds =
        static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + static_cast<unsigned __int128>(now.tv_nsec);
    // The leading dot hides the staging entry. For name "out", pid 42 and 1500000000 ns, this
    // gives ".out.partial-42-1500000000".
    return "." + std::string(name) + ".partial-" + std::to_string(::getpid()) + "-" + u128_decimal(nanoseconds);
}

Result<OwnedDescriptor> open_directory(std::string_view path) {
    // The path may pass through symlinks. open_directory_at below refuses a symlink as its last
    // component.
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(io_error_text(os_error_text(errno)));
    return OwnedDescriptor(fd);
}

Result<OwnedDescriptor> open_directory_at(int parent_fd, std::string_view name) {
    const int fd = ::openat(parent_fd, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(io_error_text(os_error_text(errno)));
    return OwnedDescriptor(fd);
}

Result<std::set<std::string>> read_directory_names(std::string_view path) {
    OwnedDescriptor directory{::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd < 0) return fail(io_error_text(os_error_text(errno)));
    std::set<std::string> names;
    const Result<void> listed =
        for_each_directory_entry(std::move(directory), [&](std::string_view name, unsigned char) -> Result<void> {
            // Names are stored in display form, and the set sorts them and merges equal ones.
            names.insert(path_display(name));
            return {};
        });
    if (!listed) return fail(listed.error());
    return names;
}

void remove_tree_at(int parent_fd, std::string_view name) {
    const std::string entry(name);
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW makes a symlink get unlinked as an entry of its own, never followed. If
    // the entry is already gone, nothing is done. Failures in this function are not reported; it
    // removes as much as it can.
    if (::fstatat(parent_fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(parent_fd, entry.c_str(), 0);
        return;
    }
    const int dir_fd = ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd >= 0) {
        // for_each_directory_entry takes ownership of the descriptor it is given, so it gets a
        // duplicate. dir_fd stays open for removing the children.
        OwnedDescriptor walk{::dup(dir_fd)};
        std::vector<std::string> children;
        if (walk.fd >= 0) {
            (void)for_each_directory_entry(std::move(walk), [&](std::string_view child, unsigned char) -> Result<void> {
                children.emplace_back(child);
                return {};
            });
        }
        // Children are listed in full before any is removed, so the listing never sees its own
        // deletions. The directory itself is removed only once it has been emptied.
        for (const std::string& child : children)
            remove_tree_at(dir_fd, child);
        ::close(dir_fd);
    }
    ::unlinkat(parent_fd, entry.c_str(), AT_REMOVEDIR);
}

Result<void> rename_no_replace_at(int parent_fd, std::string_view from, std::string_view to) {
    // Through the system call itself: the C library wrapper is missing on older hosts.
    constexpr unsigned int rename_noreplace = 1;
    // Flag value 1 is RENAME_NOREPLACE, so the call fails with EEXIST instead of replacing an
    // existing target. Both names are taken in the same parent directory.
    const long status = ::syscall(SYS_renameat2, parent_fd, std::string(from).c_str(), parent_fd,
                                  std::string(to).c_str(), rename_noreplace);
    if (status != 0) return io_failure(errno);
    return {};
}

Result<void> sync_directory_fd(int fd) {
    // An interrupted fsync is retried, and any other error is returned.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return io_failure(errno);
    }
    return {};
}
