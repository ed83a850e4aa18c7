/*
 * Creates new files exclusively, writes them whole and syncs them and their directories.
 * write_all_fd is the loop every write ends in; write_all_ranges_fd splits ranges into windows and
 * hands each one to the disk with sync_file_range. create_and_write opens, writes, optionally
 * fsyncs and closes, and records the name in a CreatedFileGuard the caller declared before it. The
 * guard unlinks the name when it goes out of scope unless the public writer sets is_kept after its
 * last step succeeds, so is_kept must be set last.
 */
#include "base/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "base/split_path.h"

namespace {

// A file created exclusively is ours until the write is done: unless kept, the name goes
// again when the guard does, so a refused run leaves nothing a rerun would trip over.
struct CreatedFileGuard {
    // AT_FDCWD makes unlinkat resolve the name as the path-based writers opened it.
    int directory_fd = AT_FDCWD;
    std::string name;  // empty until the file exists
    bool is_kept = false;
    CreatedFileGuard() = default;
    CreatedFileGuard(const CreatedFileGuard&) = delete;
    CreatedFileGuard& operator=(const CreatedFileGuard&) = delete;
    // Unlinks only when a file was created (name set) and not kept.
    ~CreatedFileGuard() {
        if (!name.empty() && !is_kept) ::unlinkat(directory_fd, name.c_str(), 0);
    }
};

// A local overload for an already worded reason, next to the header's one that takes an error
// number.
std::unexpected<std::string> io_failure(const std::string& why) { return fail(io_error_text(why)); }

enum class FileSync : unsigned char { none, synced };

// Creates `name` new in the directory (never through a link), writes the pieces, syncs the
// file if asked and closes it; `created` holds the name from the creation on.
Result<void> create_and_write(int directory_fd, std::string_view name, std::span<const std::string_view> pieces,
                              FileSync sync, CreatedFileGuard& created) {
    const std::string name_z(name);
    // O_CREAT|O_EXCL refuses any existing name, a dangling symlink included (EEXIST), so nothing
    // is created through a link.
    OwnedDescriptor file(
        ::openat(directory_fd, name_z.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0) return io_failure(os_error_text(errno));
    // The guard is filled only after the open succeeded, so a refused open never unlinks a file
    // that was already there.
    created.directory_fd = directory_fd;
    created.name = name_z;
    // Windowed writeback only pays off when an fsync follows.
    const std::uint64_t window = sync == FileSync::synced ? writeback_window_nbytes : 0;
    const WriteOutcome written = write_all_ranges_fd(file.fd, pieces, window);
    if (written.error_number != 0 || written.wrote_zero) return io_failure(write_outcome_text(written));
    if (sync == FileSync::synced) {
        if (const int error = fsync_retrying(file.fd); error != 0) return io_failure(os_error_text(error));
    }
    if (const int error = close_reporting(file); error != 0) return io_failure(os_error_text(error));
    return {};
}

}  // namespace

// Partial writes advance the cursor and are retried, EINTR retries the same chunk, and a zero-byte
// write stops with wrote_zero. nbytes 0 returns success at once.
WriteOutcome write_all_fd(int fd, const void* data, std::size_t nbytes) {
    const char* cursor = static_cast<const char*>(data);
    while (nbytes > 0) {
        const std::size_t chunk = std::min<std::size_t>(nbytes, std::size_t{1} << 30);
        const ssize_t n = ::write(fd, cursor, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, false};
        }
        if (n == 0) return {0, true};
        cursor += n;
        nbytes -= static_cast<std::size_t>(n);
    }
    return {};
}

namespace {

// One writeback request over [offset, offset + nbytes): 0 when done or when the file cannot
// take such requests (then `is_handing` turns off), else the error number.
int hand_to_disk(int fd, std::uint64_t offset, std::uint64_t nbytes, unsigned flags, bool& is_handing) {
    // ESPIPE (pipe), EINVAL, ENOSYS and EOPNOTSUPP mean the descriptor takes no such request:
    // handing stops for the rest of the call and the write goes on.
    while (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(nbytes), flags) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP) {
            is_handing = false;
            return 0;
        }
        return errno;
    }
    return 0;
}

}  // namespace

WriteOutcome write_all_ranges_fd(int fd, std::span<const std::string_view> ranges, std::uint64_t window_nbytes) {
    // On a pipe lseek fails, so handing is off from the start and base is 0.
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    bool is_handing = start >= 0 && window_nbytes > 0;
    const std::uint64_t base = start >= 0 ? static_cast<std::uint64_t>(start) : 0;
    std::uint64_t written = 0;
    for (std::string_view rest : ranges) {
        while (!rest.empty()) {
            // Up to the end of the current window, so every window is handed over whole.
            const std::uint64_t room = is_handing ? window_nbytes - written % window_nbytes : rest.size();
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), room));
            const WriteOutcome outcome = write_all_fd(fd, rest.data(), piece);
            if (outcome.error_number != 0 || outcome.wrote_zero) return outcome;
            rest.remove_prefix(piece);
            written += piece;
            if (!is_handing || written % window_nbytes != 0) continue;
            // Offset of the window just completed: base 10, window 64, written 128 gives 74, so
            // [74, 138) is started and [10, 74) is then waited for.
            const std::uint64_t window = base + written - window_nbytes;
            if (const int error = hand_to_disk(fd, window, window_nbytes, SYNC_FILE_RANGE_WRITE, is_handing)) {
                return {error, false};
            }
            // The first window has no predecessor to wait for.
            if (!is_handing || written == window_nbytes) continue;
            constexpr unsigned wait_written =
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
            // Waiting for the previous window's writeback to finish keeps at most two windows in
            // flight.
            if (const int error = hand_to_disk(fd, window - window_nbytes, window_nbytes, wait_written, is_handing)) {
                return {error, false};
            }
        }
    }
    return {};
}

std::string write_outcome_text(const WriteOutcome& outcome) {
    if (outcome.wrote_zero) return "failed to write whole buffer";
    return os_error_text(outcome.error_number);
}

// Returns errno from the open, or what fsync_retrying returns; an empty name means ".".
int sync_directory_error(std::string_view directory) {
    const std::string dir_z(directory.empty() ? "." : std::string(directory));
    const OwnedDescriptor dir{::open(dir_z.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return errno;
    return fsync_retrying(dir.fd);
}

Result<void> sync_directory(std::string_view directory) {
    if (const int error = sync_directory_error(directory); error != 0) return io_failure(os_error_text(error));
    return {};
}

// Syncs whatever split_path reports as the parent; an empty parent becomes "." in
// sync_directory_error.
Result<void> sync_parent_directory(std::string_view path) {
    return sync_directory(split_path(path, BareName::in_current_directory, PathReading::as_written).parent);
}

// Order matters: file data synced, then its directory, then the guard released; a failed directory
// sync still removes the file.
Result<void> write_new_file_synced(std::string_view path, std::string_view bytes) {
    CreatedFileGuard created;
    if (Result<void> r = create_and_write(AT_FDCWD, path, {&bytes, 1}, FileSync::synced, created); !r) return r;
    // Until the directory is synced a crash can take the new name away again.
    if (Result<void> r = sync_parent_directory(path); !r) return r;
    created.is_kept = true;
    return {};
}

Result<void> write_new_file_synced_at(int directory_fd, std::string_view name, std::string_view bytes) {
    CreatedFileGuard created;
    if (Result<void> r = create_and_write(directory_fd, name, {&bytes, 1}, FileSync::synced, created); !r) return r;
    // The open directory itself is synced.
    if (const int error = fsync_retrying(directory_fd); error != 0) return io_failure(os_error_text(error));
    created.is_kept = true;
    return {};
}

// Synced file, but no directory sync, so the name is kept as soon as the file is closed.
Result<void> write_arena_file(int directory_fd, std::string_view name, std::span<const std::string_view> pieces) {
    CreatedFileGuard created;
    if (Result<void> r = create_and_write(directory_fd, name, pieces, FileSync::synced, created); !r) return r;
    created.is_kept = true;
    return {};
}

Result<void> write_new_file_unsynced(std::string_view path, std::string_view bytes, PartialFile on_failure) {
    CreatedFileGuard created;
    const Result<void> written = create_and_write(AT_FDCWD, path, {&bytes, 1}, FileSync::none, created);
    // Set before returning: the guard's destructor runs after the return value is built and
    // decides from is_kept.
    created.is_kept = written.has_value() || on_failure == PartialFile::keep;
    return written;
}
