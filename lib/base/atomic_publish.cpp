/*
 * Publishes a new file only under a name that does not exist yet. check_new_file_target inspects
 * the name and its parent, and reserve_publish_temporary makes a hidden, numbered temporary beside
 * it with O_EXCL. publish_temporary then writes, fsyncs and closes the temporary, hard-links it to
 * the target, removes its name and syncs the directory. PublishTemporary removes its name on
 * destruction while is_named is set.
 */
#include "base/atomic_publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/join_path.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "base/publish_timing.h"

namespace {

// A path as a refusal shows it: quoted when it would break the line.
std::string shown_path(std::string_view path) { return display_word(path_display(path)); }

constexpr int max_temporary_attempts = 64;

// Process-wide and atomic, so threads reserving at once draw distinct numbers; each number goes
// into a temporary's name.
std::atomic<std::uint64_t> temporary_attempt_counter{0};

// The error number of the look, or 0 when something is there.
int look_at(const std::string& path, TargetLinks links, struct stat& status) {
    // stat follows a symbolic link to its target; lstat looks at the link itself.
    const int looked = links == TargetLinks::followed ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    return looked == 0 ? 0 : errno;
}

// Writes, syncs and closes; the system's text of the first failing step.
Result<void> write_and_sync(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                            std::uint64_t nbytes) {
    PhaseStart start = start_phase();
    const WriteOutcome written = write_all_ranges_fd(temporary.file.fd, ranges, writeback_window_nbytes);
    // A write that made no progress is a failure even without an errno. Each phase records its
    // timing only when it completes.
    if (written.error_number != 0 || written.wrote_zero) return fail(write_outcome_text(written));
    record_publish_timing("write", nbytes, seconds_since(start));
    start = start_phase();
    if (const int error = fsync_retrying(temporary.file.fd); error != 0) return fail(os_error_text(error));
    if (const int error = close_reporting(temporary.file); error != 0) return fail(os_error_text(error));
    record_publish_timing("fsync", nbytes, seconds_since(start));
    return {};
}

Result<void> write_sync_link(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                             std::string_view target, std::string_view directory) {
    std::uint64_t nbytes = 0;
    for (const std::string_view range : ranges)
        nbytes += range.size();
    if (Result<void> synced = write_and_sync(temporary, ranges, nbytes); !synced) return synced;
    const PhaseStart start = start_phase();
    const std::string target_z(target);
    // link, unlike rename, fails when the target exists, so a file that appeared after the check
    // is never replaced. The temporary name goes only after the target name is in place.
    if (::link(temporary.path.c_str(), target_z.c_str()) != 0) return fail(os_error_text(errno));
    if (::unlink(temporary.path.c_str()) != 0) return fail(os_error_text(errno));
    temporary.is_named = false;
    // The new name lives in the directory; until the directory is synced a crash can
    // take the published file away although its receipt was printed.
    if (const int error = sync_directory_error(directory); error != 0) return fail(os_error_text(error));
    // Recorded with 0 bytes, as linking moves none.
    record_publish_timing("link", 0, seconds_since(start));
    return {};
}

}  // namespace

Result<NewFileTarget> check_new_file_target(std::string_view target, const NewFileTargetRules& rules,
                                            const NewFileTexts& texts) {
    // Any failure of the look counts as absence: a dangling link seen through is nothing.
    struct stat status {};
    // A target that can be looked at is refused before its name is split.
    if (look_at(std::string(target), rules.links, status) == 0) return fail(texts.exists(shown_path(target)));
    const PathParts parts = split_path(target, rules.bare_name);
    if (parts.name.empty()) return fail(texts.no_parent(shown_path(target)));
    // A bare name without a directory to live in is refused as the look at the empty
    // directory name fails, naming no directory.
    if (parts.parent.empty()) return fail(texts.parent_uninspectable("", os_error_text(ENOENT)));
    const std::string parent(parts.parent);
    if (const int error = look_at(parent, rules.links, status); error != 0) {
        return fail(texts.parent_uninspectable(shown_path(parent), os_error_text(error)));
    }
    // The parent is looked at under the same link rule as the target.
    if (!S_ISDIR(status.st_mode)) return fail(texts.parent_not_directory(shown_path(parent)));
    if (parts.name == "." || parts.name == "..") return fail(texts.needs_file_name);
    return NewFileTarget{parent, std::string(parts.name)};
}

Result<void> publish_new_file(std::string_view target, std::span<const std::string_view> ranges,
                              const NewFileTargetRules& rules, const NewFileTexts& texts) {
    const Result<NewFileTarget> checked = check_new_file_target(target, rules, texts);
    if (!checked) return fail(checked.error());
    Result<PublishTemporary> temporary = reserve_publish_temporary(checked->parent, checked->file_name, texts);
    if (!temporary) return fail(std::move(temporary.error()));
    // Check and reservation refusals pass through as they are. Only a failure after the temporary
    // exists is wrapped by publish_failed, naming the target.
    if (Result<void> r = publish_temporary(*temporary, ranges, target, checked->parent); !r) {
        return fail(texts.publish_failed(shown_path(target), r.error()));
    }
    return {};
}

std::string publish_temporary_name(std::string_view file_name, long process_id, std::uint64_t attempt) {
    // For a name that path_display leaves as a.nc, process 42 and attempt 3, this gives
    // ".a.nc.cm1tmp-42-3": hidden by the dot, distinct per process and attempt.
    return "." + path_display(file_name) + ".cm1tmp-" + std::to_string(process_id) + "-" + std::to_string(attempt);
}

// Reads the number the next reservation would draw, without drawing it; another thread may take it
// first.
std::uint64_t next_publish_temporary_attempt() { return temporary_attempt_counter.load(); }

// is_named moves with exchange, so the moved-from object no longer removes the file.
PublishTemporary::PublishTemporary(PublishTemporary&& other) noexcept
    : path(std::move(other.path)), file(std::move(other.file)), is_named(std::exchange(other.is_named, false)) {}

PublishTemporary::~PublishTemporary() {
    if (is_named) ::unlink(path.c_str());
}

Result<PublishTemporary> reserve_publish_temporary(std::string_view parent, std::string_view file_name,
                                                   const NewFileTexts& texts) {
    std::string last_collision;
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::uint64_t number = temporary_attempt_counter.fetch_add(1);
        const std::string path = join_path(parent, publish_temporary_name(file_name, ::getpid(), number));
        // O_EXCL fails on an existing name, so no existing file is taken over. The umask reduces
        // 0666.
        OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.fd >= 0) {
            PublishTemporary temporary;
            temporary.path = path;
            temporary.file = std::move(file);
            temporary.is_named = true;
            return temporary;
        }
        // Any error but EEXIST refuses at once, naming the path. A collision moves to the next
        // number, and after 64 collisions the last collision's text is given.
        if (errno != EEXIST) return fail(texts.temporary_failed(shown_path(path), os_error_text(errno)));
        last_collision = os_error_text(errno);
    }
    return fail(texts.temporaries_collided(last_collision));
}

Result<void> publish_temporary(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                               std::string_view target, std::string_view directory) {
    // A failure leaves neither a descriptor nor the temporary name behind, and the first error is
    // what is returned.
    Result<void> published = write_sync_link(temporary, ranges, target, directory);
    if (!published) {
        // One removal; after a failed unlink of a linked temporary this is the second try.
        (void)close_reporting(temporary.file);
        if (temporary.is_named) ::unlink(temporary.path.c_str());
        temporary.is_named = false;
    }
    return published;
}
