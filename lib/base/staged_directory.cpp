/*
 * Publishes a directory under its final name only once it is complete. The destination is checked
 * first: it must be absent, its parent must be a directory, and its name must be a UTF-8 normal
 * name. A hidden staging sibling, named from the pid and either a counter or the clock, is created
 * in the parent, filled by the caller, synced, and optionally checked against an expected set of
 * names. It is then renamed into place without replacement, and the parent is synced. A test hook
 * can drop an entry between the fill and the sync.
 */
#include "base/staged_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "base/directory_entries.h"
#include "base/fsync_retrying.h"
#include "base/messages.h"
#include "base/split_path.h"
#include "base/staged_directory_internal.h"
#include "base/utf8.h"

namespace {

// fetch_add gives each counted staging name in the process its own number, across threads.
std::atomic<std::uint64_t> staging_counter{0};

// Empty but in tests: see staged_directory_internal.h.
std::function<void(int staging_fd)> after_staging_fill;

// Digits are prepended least significant first, since std::to_string takes no __int128; the
// do-loop still yields "0" for zero.
std::string u128_decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// The noun is copied into each closure, so the texts outlive the caller's view of it.
StagedDestinationTexts staged_destination_texts(std::string_view noun) {
    const std::string n(noun);
    return {
        [n](std::string_view shown) { return "refusing to replace " + n + " destination " + std::string(shown); },
        [n](std::string_view shown) { return n + " parent does not exist: " + std::string(shown); },
        n + " destination needs a UTF-8 file name",
    };
}

}  // namespace

StagedDestination split_staged_destination(std::string_view destination) {
    // The split reads by components, so "out/" splits into "." and "out", and an empty destination
    // gets an empty name.
    const PathParts parts = split_path(destination, BareName::in_current_directory);
    return {std::string(parts.parent), std::string(parts.name)};
}

bool staged_destination_exists(std::string_view destination) {
    struct stat status {};
    // lstat looks at a link itself, so a dangling link at the destination still counts as present.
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
    // Existence is checked on the destination as given, before the parent or name checks, so an
    // existing destination is reported first.
    if (staged_destination_exists(destination)) return fail(texts.exists(display_word(path_display(destination))));
    StagedDestination split = split_staged_destination(destination);
    struct stat status {};
    // stat follows links, so a parent that is a link to a directory is accepted.
    if (::stat(split.parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return fail(texts.parent_missing(display_word(path_display(split.parent))));
    }
    if (!is_utf8_normal_name(split.name)) return fail(texts.needs_name);
    return split;
}

std::string staging_directory_name(std::string_view name, std::string_view discriminator) {
    // For example, name "out" with pid 4242 and discriminator 0 gives ".out.partial-4242-0", a
    // hidden sibling that differs per process and per call.
    return "." + std::string(name) + ".partial-" + std::to_string(::getpid()) + "-" + std::string(discriminator);
}

std::string counted_staging_directory_name(std::string_view name) {
    return staging_directory_name(name, std::to_string(staging_counter.fetch_add(1)));
}

Result<std::string> epoch_nanoseconds_decimal() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A negative second count would wrap in the unsigned conversion, so a clock before the epoch
    // is refused.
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

Result<std::set<std::string>> read_directory_names_at(int directory_fd) {
    // A descriptor of its own, so the listing starts at the first entry whoever read the other.
    Result<OwnedDescriptor> directory = open_directory_at(directory_fd, ".");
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

// Removes the entry, and for a directory its contents depth first. Every failure is ignored, and
// an entry that is already gone is skipped.
void remove_tree_at(int parent_fd, std::string_view name) {
    const std::string entry(name);
    struct stat status {};
    // With AT_SYMLINK_NOFOLLOW a link counts as a non-directory, so the link is unlinked and its
    // target left alone.
    if (::fstatat(parent_fd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(status.st_mode)) {
        ::unlinkat(parent_fd, entry.c_str(), 0);
        return;
    }
    const int dir_fd = ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd >= 0) {
        const OwnedDescriptor directory(dir_fd);
        // The listing gets a duplicate because for_each_directory_entry takes ownership of its
        // descriptor, while dir_fd must stay open as the base for the recursive removals.
        OwnedDescriptor walk{::dup(dir_fd)};
        // Names are collected first and removed only after the listing ends.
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
    if (const int error = fsync_retrying(fd); error != 0) return io_failure(error);
    return {};
}

// The returned check lists the staging directory afresh and refuses with `changed` on any extra or
// missing name.
StagingCheck staging_names_check(std::set<std::string> names, std::string changed) {
    return [names = std::move(names), changed = std::move(changed)](int staging_fd) -> Result<void> {
        const Result<std::set<std::string>> found = read_directory_names_at(staging_fd);
        if (!found) return fail(found.error());
        if (*found != names) return fail(changed);
        return {};
    };
}

Result<void> publish_staged_directory(const StagedDestination& destination, std::string_view staging_name,
                                      const StagingFill& fill, const StagingCheck& check_before_move) {
    const Result<OwnedDescriptor> parent = open_directory(destination.parent);
    if (!parent) return fail(parent.error());
    const std::string staging(staging_name);
    // mkdirat fails if the name already exists, so no existing directory is reused; nothing is
    // removed on this path.
    if (::mkdirat(parent->fd, staging.c_str(), 0777) != 0) return io_failure(errno);
    // From here on, every failure removes the whole staging tree before returning its message.
    const auto abandon = [&](std::string message) -> Result<void> {
        remove_tree_at(parent->fd, staging);
        return fail(std::move(message));
    };
    {
        const Result<OwnedDescriptor> staged = open_directory_at(parent->fd, staging);
        if (!staged) return abandon(staged.error());
        // fill gets the staging descriptor and a path to the staging directory built from the
        // parent text.
        if (Result<void> r = fill(staged->fd, destination.parent + "/" + staging); !r) return abandon(r.error());
        if (after_staging_fill) after_staging_fill(staged->fd);
        // The staging directory's entries reach the disk before it takes the final name.
        if (Result<void> r = sync_directory_fd(staged->fd); !r) return abandon(r.error());
        // Checked after the sync, as the last look before the move: an entry some other
        // process dropped in while the directory filled is never published.
        if (check_before_move) {
            if (Result<void> r = check_before_move(staged->fd); !r) return abandon(r.error());
        }
    }
    // A failed final sync does not undo the rename; the directory already has its name.
    if (Result<void> r = rename_no_replace_at(parent->fd, staging, destination.name); !r) return abandon(r.error());
    // Success is reported only once the new name itself is on disk.
    return sync_directory_fd(parent->fd);
}

// The caller's staging_name is used when given, otherwise a clock-based name, and either is chosen
// only after the destination passes its checks.
Result<void> restore_into_staged_directory(std::string_view destination, const StagedRestore& restore) {
    const Result<StagedDestination> target = check_staged_destination(destination, restore.texts);
    if (!target) return fail(target.error());
    const Result<std::string> staging_name =
        restore.staging_name ? restore.staging_name(*target) : timed_staging_directory_name(target->name);
    if (!staging_name) return fail(staging_name.error());
    return publish_staged_directory(*target, *staging_name, restore.fill, restore.check_before_move);
}

// A convenience form: standard texts for the noun, a clock-based name, and a check that the
// staging directory holds exactly `names`.
Result<void> restore_into_staged_directory(std::string_view destination, std::string_view noun,
                                           std::set<std::string> names, const StagingFill& fill) {
    const StagedRestore restore{
        .texts = staged_destination_texts(noun),
        .staging_name = {},
        .fill = fill,
        .check_before_move = staging_names_check(std::move(names), std::string(noun) + " directory inventory changed"),
    };
    return restore_into_staged_directory(destination, restore);
}

// Replaces the process-wide hook that publish_staged_directory calls after each fill; an empty
// function turns it off.
void set_after_staging_fill(std::function<void(int staging_fd)> plant) { after_staging_fill = std::move(plant); }

// While the plant lives, each fill is followed by creating an empty file named `name` in the
// staging directory. O_EXCL makes the create fail if the name exists, and the descriptor closes at
// once.
StagingPlant::StagingPlant(std::string name) {
    set_after_staging_fill([name = std::move(name)](int staging_fd) {
        const OwnedDescriptor planted(
            ::openat(staging_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    });
}

StagingPlant::~StagingPlant() { set_after_staging_fill({}); }
