#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>

// Reads from an open descriptor. Header-only and free of the library's message helpers,
// so the stand-alone exporters read the same way as the programs that link the library.

// One read, retried when a signal interrupts it: the byte count, or -1 with errno set.
inline ssize_t read_retrying(int fd, void* into, std::size_t nbytes) {
    ssize_t n = 0;
    do {
        n = ::read(fd, into, nbytes);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Why a bounded read stopped short: the failed read's error number, or 0 when the host
// did not give the buffer.
struct DescriptorReadFailure {
    int error_number = 0;
};

// Reads until end of file or until `limit_nbytes` bytes have been read, whichever comes
// first. `expected_nbytes` (the size the descriptor reported) sizes the first buffer; a
// file that turns out longer gets a buffer twice as large each time, up to the limit, so
// the limit bounds the memory whatever the size claimed. `Bytes` is a std::basic_string.
template <class Bytes>
std::expected<Bytes, DescriptorReadFailure> read_descriptor_bounded_as(int fd, std::uint64_t expected_nbytes,
                                                                       std::uint64_t limit_nbytes) {
    Bytes content;
    std::size_t filled = 0;
    // The expected size plus one byte shows at once whether the file grew.
    std::uint64_t buffer_nbytes =
        std::min(expected_nbytes < UINT64_MAX ? expected_nbytes + 1 : UINT64_MAX, limit_nbytes);
    int read_error = 0;
    bool at_end = false;
    while (!at_end && filled < limit_nbytes) {
        // read() fills the buffer itself: no zero fill first and no copy through a chunk.
        const auto fill = [&](char* data, std::size_t nbytes) {
            while (filled < nbytes) {
                const ssize_t n = read_retrying(fd, data + filled, std::min<std::size_t>(nbytes - filled, 1u << 30));
                if (n < 0) {
                    read_error = errno;
                    break;
                }
                if (n == 0) {
                    at_end = true;
                    break;
                }
                filled += static_cast<std::size_t>(n);
            }
            return filled;
        };
        try {
            content.resize_and_overwrite(static_cast<std::size_t>(buffer_nbytes), fill);
        } catch (const std::exception&) {  // bad_alloc, or a length no string can hold
            return std::unexpected(DescriptorReadFailure{0});
        }
        if (read_error != 0) return std::unexpected(DescriptorReadFailure{read_error});
        buffer_nbytes = buffer_nbytes > limit_nbytes / 2 ? limit_nbytes : 2 * buffer_nbytes;
    }
    return content;
}
