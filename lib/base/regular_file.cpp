/*
 * Opens files by path as regular files and reads them up to a byte cap. open_regular_file yields a
 * descriptor plus the size fstat reported, and read_at_most uses that size only as the first
 * buffer length, growing the buffer as reads fill it. join_path builds the paths that callers
 * open.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include "base/messages.h"

Result<OpenedRegularFile> open_regular_file(std::string_view path) {
    // c_str() would cut the name at its first NUL, so such a name is refused before the open.
    if (path.find('\0') != std::string_view::npos) return fail("file name contained an unexpected NUL byte");
    OpenedRegularFile opened{OwnedDescriptor{::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)}};
    if (opened.descriptor.fd < 0) return fail(os_error_text(errno));
    struct stat status {};
    if (::fstat(opened.descriptor.fd, &status) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(status.st_mode)) return fail("not a regular file");
    opened.size_nbytes = static_cast<std::uint64_t>(status.st_size);
    return opened;
}

Result<std::string> read_at_most(const OpenedRegularFile& file, std::uint64_t max_nbytes) {
    std::string bytes;
    std::size_t filled = 0;
    try {
        // The size taken at open is only a hint: the file may have grown or shrunk since.
        bytes.resize(static_cast<std::size_t>(std::min(file.size_nbytes, max_nbytes)));
        while (filled < max_nbytes) {
            if (filled == bytes.size()) {
                // A full buffer doubles, to at least 65536 bytes and at most max_nbytes; a file
                // whose stat size is 0 starts empty and grows to 65536 on the first pass.
                const std::uint64_t grown = std::max<std::uint64_t>(bytes.size() * 2, 65536);
                bytes.resize(static_cast<std::size_t>(std::min(grown, max_nbytes)));
            }
            const ssize_t n = ::read(file.descriptor.fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::length_error&) {
        return fail("out of memory");
    }
    // Trims the buffer to the bytes actually read, so a file that shrank after the open leaves no
    // unused tail.
    bytes.resize(filled);
    return bytes;
}

std::string join_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}
