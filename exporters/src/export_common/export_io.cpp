/*
 * Moves whole buffers between a descriptor and memory with POSIX calls, looping until every byte
 * is done and retrying calls that a signal interrupts. A failure returns only the text from
 * os_error_message or a fixed message, so the caller adds the file name. FileDescriptor closes the
 * descriptor it holds when it goes out of scope.
 */
#include "export_common/export_io.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "export_common/export_text.h"

Result<void> read_whole_buffer_at(int fd, std::uint64_t offset, std::span<char> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = offset + done;
        // An offset above the largest off_t is refused with EINVAL before the cast, because the
        // cast would otherwise turn it into a negative position.
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return fail(os_error_message(EINVAL));
        }
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_message(errno));
        // A zero return means the file ended before the buffer was full, and another call would
        // never advance.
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
        if (n < 0) return fail(os_error_message(errno));
        // Refusing a zero-byte write keeps the loop from spinning forever without progress.
        if (n == 0) return fail("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(os_error_message(errno));
    }
    return {};
}

// A negative value, such as the -1 a failed open returns, is never passed to close.
FileDescriptor::~FileDescriptor() {
    if (fd >= 0) ::close(fd);
}
