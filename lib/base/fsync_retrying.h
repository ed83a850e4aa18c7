#pragma once

#include <unistd.h>

#include <cerrno>

// fsync, repeated while a signal interrupts it: the error number, or 0. Header-only, so the
// stand-alone exporters retry the same way.
inline int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}
