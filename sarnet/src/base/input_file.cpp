/*
 * Reads whole regular files and writes new ones durably. Both readers first look with lstat, then
 * open with O_NOFOLLOW and O_NONBLOCK, and take the file's type from fstat of the descriptor.
 * read_regular_input_file applies an optional cap, reads into a growing string and words every
 * refusal itself. read_stable_regular_file demands that the size stay fixed from the look to the
 * end of the read, and returns a StableReadRefusal for its caller to word. On the writing side,
 * write_new_file_synced chains write_all_fd, fsync, close and the parent directory's sync,
 * unlinking its own file when a step fails.
 */
#include "base/input_file.h"
#include "base/owned_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>

#include "base/messages.h"

namespace {

// The result reads "could not read {label} {path}: {why}" behind the I/O error prefix.
std::string could_not_read(std::string_view label, std::string_view path, std::string_view why) {
    return io_error_text(std::string("could not read ") + std::string(label) + " " + path_display(path) + ": " +
                         std::string(why));
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string parent_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}


// Sizes stay zero; error_number is left at 0 for the refusals that carry no system error.
std::optional<StableReadRefusal> refused(StableReadFailure failure, int error_number = 0) {
    return StableReadRefusal{failure, error_number, 0, 0};
}

// The first look, without following a final link.
std::optional<StableReadRefusal> look_at_regular_file(const std::string& path_z, struct stat& link_status) {
    // lstat sees the link itself, so a symbolic link to a regular file is refused as not_regular
    // here.
    if (::lstat(path_z.c_str(), &link_status) != 0) return refused(StableReadFailure::cannot_inspect, errno);
    if (!S_ISREG(link_status.st_mode)) return refused(StableReadFailure::not_regular);
    return std::nullopt;
}

// No link is followed and no FIFO blocks the open; the descriptor's own type decides,
// so whatever was swapped in after the first look is never read.
std::optional<StableReadRefusal> open_regular_file(const std::string& path_z, OwnedDescriptor& file,
                                                   struct stat& opened) {
    file.fd = ::open(path_z.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) {
        // O_NOFOLLOW makes open fail with ELOOP when the final component is a link, so a link
        // swapped in after the look gets the same not_regular refusal as the look would give.
        if (errno == ELOOP) return refused(StableReadFailure::not_regular);
        return refused(StableReadFailure::cannot_open, errno);
    }
    if (::fstat(file.fd, &opened) != 0) return refused(StableReadFailure::cannot_inspect_opened, errno);
    if (!S_ISREG(opened.st_mode)) return refused(StableReadFailure::not_regular);
    return std::nullopt;
}

// Fills the buffer, then counts what follows until the end of the file. The count
// returned is what the file held from the start, stored or not.
std::expected<std::uint64_t, int> read_counting_extra(int fd, char* buffer, std::uint64_t nbytes) {
    std::uint64_t filled = 0;
    std::uint64_t extra = 0;
    char scratch[65536];
    for (;;) {
        // The buffer is filled first, in requests of at most 1 GiB. After that, reads go into
        // scratch only to be counted. For example, nbytes 10 and a file of 15 bytes give filled
        // 10, extra 5 and a result of 15.
        const bool is_in_buffer = filled < nbytes;
        char* const into = is_in_buffer ? buffer + filled : scratch;
        const std::uint64_t room =
            is_in_buffer ? std::min<std::uint64_t>(nbytes - filled, std::uint64_t{1} << 30) : sizeof scratch;
        const ssize_t n = ::read(fd, into, static_cast<std::size_t>(room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return filled + extra;
        (is_in_buffer ? filled : extra) += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

Result<std::string> read_regular_input_file(std::string_view label, std::string_view path,
                                            const std::optional<InputSizeCap>& cap) {
    const std::string path_z(path);
    const std::string not_regular = io_error_text(std::string(label) + " must be a regular non-symlink file");
    // not_regular gets the fixed text, a failed lstat gets "could not inspect", and every other
    // failure gets "could not read" with the system's text.
    const auto refusal_text = [&](const StableReadRefusal& r) {
        if (r.failure == StableReadFailure::not_regular) return not_regular;
        if (r.failure == StableReadFailure::cannot_inspect) {
            return io_error_text("could not inspect " + std::string(label) + " " + path_display(path) + ": " +
                                 os_error_text(r.error_number));
        }
        return could_not_read(label, path, os_error_text(r.error_number));
    };
    struct stat link_status {};
    if (const std::optional<StableReadRefusal> r = look_at_regular_file(path_z, link_status)) {
        return fail(refusal_text(*r));
    }
    OwnedDescriptor file;
    struct stat opened {};
    if (const std::optional<StableReadRefusal> r = open_regular_file(path_z, file, opened)) {
        return fail(refusal_text(*r));
    }
    const std::uint64_t size_nbytes = static_cast<std::uint64_t>(opened.st_size);
    // The cap is judged on the descriptor's size before any byte is read; the caller's text is
    // returned unprefixed.
    if (cap && size_nbytes > cap->max_nbytes) return fail(cap->refusal(size_nbytes));

    std::string content;
    // One byte past the cap tells a file that grew from one that did not; a cap at the
    // top of the range has no byte past it.
    const std::uint64_t read_limit = cap && cap->max_nbytes < UINT64_MAX ? cap->max_nbytes + 1 : UINT64_MAX;
    try {
        // The reserve uses the reported size; a failed allocation becomes an "out of memory"
        // refusal instead of an escaping exception.
        content.reserve(static_cast<std::size_t>(size_nbytes));
    } catch (const std::exception&) {
        return fail(could_not_read(label, path, "out of memory"));
    }
    char chunk[65536];
    // Without a cap this reads until end of file. With a cap it stops at read_limit even when no
    // end has come yet.
    while (content.size() < read_limit) {
        const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, read_limit - content.size());
        const ssize_t n = ::read(file.fd, chunk, static_cast<std::size_t>(want));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(could_not_read(label, path, os_error_text(errno)));
        }
        if (n == 0) break;
        try {
            content.append(chunk, static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            return fail(could_not_read(label, path, "out of memory"));
        }
    }
    // A file that grew past its cap while being read is refused by the size it reached.
    if (cap && content.size() > cap->max_nbytes) return fail(cap->refusal(content.size()));
    return content;
}

// Writes are capped at 1 GiB each and repeated for short counts. A write that returns 0 is
// reported through wrote_zero, so the loop cannot spin without progress.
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
    // The default outcome, error 0 and wrote_zero false, means every byte was written.
    return {};
}

std::string write_outcome_text(const WriteOutcome& outcome) {
    if (outcome.wrote_zero) return "failed to write whole buffer";
    return os_error_text(outcome.error_number);
}

// Only EINTR is retried; any other error number is returned at once.
int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int sync_directory_error(std::string_view directory) {
    const std::string dir_z(directory.empty() ? "." : std::string(directory));
    // O_DIRECTORY makes the open fail when the name is not a directory, and the descriptor is
    // closed on return.
    const OwnedDescriptor dir{::open(dir_z.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return errno;
    return fsync_retrying(dir.fd);
}

Result<void> sync_directory(std::string_view directory) {
    if (const int error = sync_directory_error(directory); error != 0) return fail(io_error_text(os_error_text(error)));
    return {};
}

Result<void> sync_parent_directory(std::string_view path) { return sync_directory(parent_of(path)); }

Result<void> write_new_file_synced(std::string_view path, std::string_view bytes) {
    const std::string path_z(path);
    // O_EXCL with O_CREAT refuses any existing name, even a dangling symbolic link, so an existing
    // file is never replaced.
    const int fd = ::open(path_z.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(os_error_text(errno)));
    // The file was created exclusively, so it is ours to remove if anything below fails.
    const auto abandon = [&](std::string why) -> Result<void> {
        ::close(fd);
        ::unlink(path_z.c_str());
        return fail(io_error_text(why));
    };
    const WriteOutcome written = write_all_fd(fd, bytes.data(), bytes.size());
    if (written.error_number != 0 || written.wrote_zero) return abandon(write_outcome_text(written));
    // The data must be on disk before the close and the parent's sync make the name durable.
    if (::fsync(fd) != 0) return abandon(os_error_text(errno));
    if (::close(fd) != 0) {
        // errno is saved first, because the unlink below may overwrite it.
        const int close_error = errno;
        ::unlink(path_z.c_str());
        return fail(io_error_text(os_error_text(close_error)));
    }
    // A refusal must not leave the file behind: a rerun would find it and be refused.
    Result<void> parent_synced = sync_parent_directory(path);
    if (!parent_synced) ::unlink(path_z.c_str());
    return parent_synced;
}

std::expected<FileBytes, StableReadRefusal> read_stable_regular_file(std::string_view path, std::uint64_t max_nbytes) {
    const std::string path_z(path);
    struct stat link_status {};
    if (const std::optional<StableReadRefusal> r = look_at_regular_file(path_z, link_status)) {
        return std::unexpected(*r);
    }
    // The size comes from the lstat, before the open; the descriptor's size must then match it.
    const std::uint64_t size_nbytes = static_cast<std::uint64_t>(link_status.st_size);
    if (size_nbytes > max_nbytes) {
        return std::unexpected(StableReadRefusal{StableReadFailure::too_large, 0, max_nbytes, size_nbytes});
    }
    OwnedDescriptor file;
    struct stat opened {};
    if (const std::optional<StableReadRefusal> r = open_regular_file(path_z, file, opened)) return std::unexpected(*r);
    // For example, 10 bytes at the look and 12 at the open give changed_before_read with expected
    // 10 and found 12.
    if (static_cast<std::uint64_t>(opened.st_size) != size_nbytes) {
        return std::unexpected(StableReadRefusal{StableReadFailure::changed_before_read, 0, size_nbytes,
                                                 static_cast<std::uint64_t>(opened.st_size)});
    }
    FileBytes bytes;
    // At least one byte is allocated, so an empty file still gets a buffer. nothrow turns
    // allocation failure into an ENOMEM refusal.
    bytes.data.reset(new (std::nothrow) char[std::max<std::uint64_t>(size_nbytes, 1)]);
    if (!bytes.data) return std::unexpected(StableReadRefusal{StableReadFailure::cannot_read, ENOMEM, 0, 0});
    const std::expected<std::uint64_t, int> read_nbytes = read_counting_extra(file.fd, bytes.data.get(), size_nbytes);
    if (!read_nbytes) return std::unexpected(StableReadRefusal{StableReadFailure::cannot_read, read_nbytes.error(), 0, 0});
    // A /proc file promises 0 bytes and yields more, giving changed_while_reading with expected 0
    // and found equal to what it held.
    if (*read_nbytes != size_nbytes) {
        return std::unexpected(
            StableReadRefusal{StableReadFailure::changed_while_reading, 0, size_nbytes, *read_nbytes});
    }
    bytes.nbytes = size_nbytes;
    return bytes;
}
