#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/owned_descriptor.h"
#include "base/result.h"

// Files read by path with links followed (a capture directory of links is a capture).
// The open never blocks, so a FIFO is refused by its type instead of being waited on, and
// type and size come from the open descriptor: what is judged is what is read.
struct OpenedRegularFile {
    OwnedDescriptor descriptor;
    std::uint64_t size_nbytes = 0;
};

// Refusals are the bare reason, for the caller to place in its own message: the system's
// text, "not a regular file", or "file name contained an unexpected NUL byte".
Result<OpenedRegularFile> open_regular_file(std::string_view path);

// Reads from the start of the file until its end, but never more than `max_nbytes`; a
// caller that accepts n bytes asks for n + 1 to tell a file that grew. Refusal: the
// system's text, or "out of memory".
Result<std::string> read_at_most(const OpenedRegularFile& file, std::uint64_t max_nbytes);

// The two joined as a path library joins them: nothing added after an empty directory or
// one that ends in a separator.
std::string join_path(std::string_view directory, std::string_view name);
