#include "base/staged_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/atomic_publish.h"
#include "base/directory_entries.h"
#include "base/messages.h"
#include "base/utf8.h"

namespace {

std::string u128_decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace

StagedDestination split_staged_destination(std::string_view destination) {
    const std::optional<PublishTargetParts> parts = split_publish_target(destination);
    if (!parts) return {".", ""};
    return {parts->parent.empty() ? "." : parts->parent, parts->file_name};
}

bool staged_destination_exists(std::string_view destination) {
    struct stat status {};
    if (::lstat(std::string(destination).c_str(), &status) == 0) return true;
    // The same entry without its trailing separators and "." components: a dangling link
    // named "out/" is still there.
    const StagedDestination split = split_staged_destination(destination);
    return !split.name.empty() && ::lstat((split.parent + "/" + split.name).c_str(), &status) == 0;
}

bool is_utf8_normal_name(std::string_view name) {
    const bool is_normal = !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
    return is_normal && !validate_utf8(name);
}

Result<StagedDestination> check_staged_destination(std::string_view destination, const StagedDestinationTexts& texts) {
    if (staged_destination_exists(destination)) return fail(texts.exists(path_display(destination)));
    StagedDestination split = split_staged_destination(destination);
    struct stat status {};
    if (::stat(split.parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return fail(texts.parent_missing(path_display(split.parent)));
    }
    if (!is_utf8_normal_name(split.name)) return fail(texts.needs_name);
    return split;
}

std::string staging_directory_name(std::string_view name, std::string_view discriminator) {
    return "." + std::string(name) + ".partial-" + std::to_string(::getpid()) + "-" + std::string(discriminator);
}

Result<std::string> epoch_nanoseconds_decimal() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec < 0) return fail("second time provided was later than self");
    const unsigned __int128 nanoseconds =
        static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + static_cast<unsigned __int128>(now.tv_nsec);
    return u128_decimal(nanoseconds);
}

Result<std::string> timed_staging_directory_name(std::string_view name) {
    const Result<std::string> nanoseconds = epoch_nanoseconds_decimal();
    if (!nanoseconds) return fail("system clock precedes epoch: " + nanoseconds.error());
    return staging_directory_name(name, *nanoseconds);
}

Result<OwnedDescriptor> open_directory(std::string_view path) {
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return io_failure(errno);
    return OwnedDescriptor(fd);
}

Result<OwnedDescriptor> open_directory_at(int parent_fd, std::string_view name) {
    const int fd = ::openat(parent_fd, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return io_failure(errno);
    return OwnedDescriptor(fd);
}

Result<std::set<std::string>> read_directory_names(std::string_view path) {
    Result<OwnedDescriptor> directory = open_directory(path);
    if (!directory) return fail(directory.error());
    std::set<std::string> names;
    const Result<void> listed =
        for_each_directory_entry(std::move(*directory), [&](std::string_view name, unsigned char) -> Result<void> {
            names.insert(path_display(name));
            return {};
        });
    if (!listed) return fail(listed.error());
    return names;
}

void remove_tree_at(int parent_fd, std::string_view name) {
    const std::string entry(name);
    struct stat status {};
    if (::fstatat(parent_fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(parent_fd, entry.c_str(), 0);
        return;
    }
    const int dir_fd = ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd >= 0) {
        const OwnedDescriptor directory(dir_fd);
        OwnedDescriptor walk{::dup(dir_fd)};
        std::vector<std::string> children;
        if (walk.fd >= 0) {
            (void)for_each_directory_entry(std::move(walk), [&](std::string_view child, unsigned char) -> Result<void> {
                children.emplace_back(child);
                return {};
            });
        }
        for (const std::string& child : children)
            remove_tree_at(dir_fd, child);
    }
    ::unlinkat(parent_fd, entry.c_str(), AT_REMOVEDIR);
}

Result<void> rename_no_replace_at(int parent_fd, std::string_view from, std::string_view to) {
    // Through the system call itself: the C library wrapper is missing on older hosts.
    constexpr unsigned int rename_noreplace = 1;
    const long status = ::syscall(SYS_renameat2, parent_fd, std::string(from).c_str(), parent_fd,
                                  std::string(to).c_str(), rename_noreplace);
    if (status != 0) return io_failure(errno);
    return {};
}

Result<void> sync_directory_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return io_failure(errno);
    }
    return {};
}

namespace {

Result<void> publish_staged(const StagedDestination& destination, std::string_view staging_name,
                            const std::set<std::string>* names, std::string_view changed, const StagingFill& fill) {
    const Result<OwnedDescriptor> parent = open_directory(destination.parent);
    if (!parent) return fail(parent.error());
    const std::string staging(staging_name);
    if (::mkdirat(parent->fd, staging.c_str(), 0777) != 0) return io_failure(errno);
    const auto abandon = [&](std::string message) -> Result<void> {
        remove_tree_at(parent->fd, staging);
        return fail(std::move(message));
    };
    {
        const Result<OwnedDescriptor> staged = open_directory_at(parent->fd, staging);
        if (!staged) return abandon(staged.error());
        if (Result<void> r = fill(staged->fd, destination.parent + "/" + staging); !r) return abandon(r.error());
        // The staging directory's entries reach the disk before it takes the final name.
        if (Result<void> r = sync_directory_fd(staged->fd); !r) return abandon(r.error());
    }
    if (names != nullptr) {
        const Result<std::set<std::string>> found = read_directory_names(destination.parent + "/" + staging);
        if (!found) return abandon(found.error());
        if (*found != *names) return abandon(std::string(changed));
    }
    if (Result<void> r = rename_no_replace_at(parent->fd, staging, destination.name); !r) return abandon(r.error());
    // Success is reported only once the new name itself is on disk.
    return sync_directory_fd(parent->fd);
}

}  // namespace

Result<void> publish_staged_directory(const StagedDestination& destination, std::string_view staging_name,
                                      const StagingFill& fill) {
    return publish_staged(destination, staging_name, nullptr, {}, fill);
}

Result<void> publish_staged_directory(const StagedDestination& destination, std::string_view staging_name,
                                      const std::set<std::string>& names, std::string_view changed,
                                      const StagingFill& fill) {
    return publish_staged(destination, staging_name, &names, changed, fill);
}
