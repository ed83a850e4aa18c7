#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// Whole-buffer file transfers of the stand-alone exporters. Failures carry only the I/O
// text ("{} (os error N)", "failed to fill whole buffer", "failed to write whole
// buffer"); callers name the file.

// Reads exactly buffer.size() bytes at the offset, retrying interrupted reads.
Result<void> read_whole_buffer_at(int fd, std::uint64_t offset, std::span<char> buffer);

// Writes every byte at the current position, retrying interrupted writes.
Result<void> write_whole_buffer(int fd, std::string_view bytes);

// fsync, retrying interrupted calls.
Result<void> sync_file(int fd);

namespace export_common {

// Reads until end of file or until `limit_nbytes` bytes have been read, as the library's
// read_descriptor_bounded (both are read_descriptor_bounded_as): the refusal is the
// system's text or "out of memory".
Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes);

}  // namespace export_common

// Creates the directory and its missing ancestors (permission bits 0777 before the
// umask); an existing directory is accepted. The first mkdir that fails for another
// reason gives its I/O text (an existing file reads "File exists").
Result<void> create_directory_tree(const std::string& path);

// The parent part of a path as mkdir reads it: "" for a bare name, "/" for a name under
// the root; trailing slashes do not count, a trailing "." does ("a/b/." lives in a/b).
std::string parent_path_text(std::string_view path);
