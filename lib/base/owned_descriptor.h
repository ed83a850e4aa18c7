#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

// An open file or directory descriptor, closed when the owner goes.
struct OwnedDescriptor {
    int fd = -1;
    explicit OwnedDescriptor(int opened = -1) : fd(opened) {}
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    // Closes what it held, then takes over the other's descriptor.
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~OwnedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Closes the descriptor now, for a writer that must hear how the close went (a written file
// can report its write-back failure only here): the error number, or 0. The descriptor is
// gone either way.
inline int close_reporting(OwnedDescriptor& owned) {
    const int fd = std::exchange(owned.fd, -1);
    if (fd < 0 || ::close(fd) == 0) return 0;
    return errno;
}
