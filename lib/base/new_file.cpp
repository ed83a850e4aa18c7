#include "base/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/messages.h"
#include "base/owned_descriptor.h"

namespace {

std::string parent_of(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

}  // namespace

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

std::string write_outcome_text(const WriteOutcome& outcome) {
    if (outcome.wrote_zero) return "failed to write whole buffer";
    return os_error_text(outcome.error_number);
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int sync_directory_error(std::string_view directory) {
    const std::string dir_z(directory.empty() ? "." : std::string(directory));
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
    if (::fsync(fd) != 0) return abandon(os_error_text(errno));
    if (::close(fd) != 0) {
        const int close_error = errno;
        ::unlink(path_z.c_str());
        return fail(io_error_text(os_error_text(close_error)));
    }
    // A refusal must not leave the file behind: a rerun would find it and be refused.
    Result<void> parent_synced = sync_parent_directory(path);
    if (!parent_synced) ::unlink(path_z.c_str());
    return parent_synced;
}

Result<void> write_new_file_unsynced(std::string_view path, std::string_view bytes, PartialFile on_failure) {
    const std::string path_z(path);
    const int fd = ::open(path_z.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(io_error_text(os_error_text(errno)));
    const auto abandon = [&](const std::string& why) -> Result<void> {
        if (on_failure == PartialFile::remove) ::unlink(path_z.c_str());
        return fail(io_error_text(why));
    };
    const WriteOutcome written = write_all_fd(fd, bytes.data(), bytes.size());
    if (written.error_number != 0 || written.wrote_zero) {
        ::close(fd);
        return abandon(write_outcome_text(written));
    }
    if (::close(fd) != 0) return abandon(os_error_text(errno));
    return {};
}
