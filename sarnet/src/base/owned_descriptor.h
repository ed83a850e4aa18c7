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
    ~OwnedDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};
