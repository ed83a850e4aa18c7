#pragma once

#include <unistd.h>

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
