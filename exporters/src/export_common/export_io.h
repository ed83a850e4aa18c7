#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "export_common/export_result.h"

// Whole-buffer file transfers of the stand-alone exporters. Failures carry only the I/O
// text ("{} (os error N)", "failed to fill whole buffer", "failed to write whole
// buffer"); callers name the file.

// Reads exactly buffer.size() bytes at the offset, retrying interrupted reads.
Result<void> read_whole_buffer_at(int fd, std::uint64_t offset, std::span<char> buffer);

// Writes every byte at the current position, retrying interrupted writes.
Result<void> write_whole_buffer(int fd, std::string_view bytes);

// fsync, retrying interrupted calls.
Result<void> sync_file(int fd);

// Closes the descriptor it holds when it goes out of scope.
struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int opened) : fd(opened) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
};
