#include "export_common/export_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/descriptor_read.h"
#include "base/fsync_retrying.h"
#include "base/split_path.h"
#include "export_common/export_text.h"

Result<void> read_whole_buffer_at(int fd, std::uint64_t offset, std::span<char> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return fail(export_common::os_error_text(EINVAL));
        }
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(export_common::os_error_text(errno));
        if (n == 0) return fail("failed to fill whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> write_whole_buffer(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(export_common::os_error_text(errno));
        if (n == 0) return fail("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> sync_file(int fd) {
    if (const int error = fsync_retrying(fd); error != 0) return fail(export_common::os_error_text(error));
    return {};
}

namespace export_common {

Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes) {
    auto read = read_descriptor_bounded_as<std::string>(fd, expected_nbytes, limit_nbytes);
    if (!read) return fail(read.error().error_number == 0 ? "out of memory" : os_error_text(read.error().error_number));
    return std::move(*read);
}

}  // namespace export_common

std::string parent_path_text(std::string_view path) {
    // Trailing slashes do not count, but a trailing "." does, as mkdir reads it: the
    // parent of "a/b/." is a/b, which must exist before a/b/. can.
    const PathParts parts =
        split_path(without_trailing_separators(path), BareName::without_parent, PathReading::as_written);
    if (parts.name.empty()) return {};  // "/" itself has no parent
    return std::string(without_trailing_separators(parts.parent));
}

namespace {

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

Result<void> create_directory_tree(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    // Saved at once: the status query below sets errno too (to ENOENT where mkdir was
    // refused permission), and the refusal must name what mkdir met.
    const int mkdir_error = errno;
    if (mkdir_error != ENOENT) {
        if (is_directory(path)) return {};
        return fail(export_common::os_error_text(mkdir_error));
    }
    const std::string parent = parent_path_text(path);
    if (parent == path) return fail("failed to create whole tree");
    // A bare name's parent is the current directory: nothing to create, and the retry
    // below reports why the name could not be made there.
    const Result<void> parent_made = create_directory_tree(parent);
    if (!parent_made) return parent_made;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    const int retry_error = errno;
    if (is_directory(path)) return {};
    return fail(export_common::os_error_text(retry_error));
}
