#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// A size cap on an input file: checked against the opened file's size before anything
// is read, and never more than max_nbytes + 1 bytes are read. The caller words its own
// refusal from the size it found; that text is returned as is, without "I/O error: ".
struct InputSizeCap {
    std::uint64_t max_nbytes = 0;
    std::function<std::string(std::uint64_t found_nbytes)> refusal;
};

// Reads a whole input file named on the command line. The path itself must be a regular
// file, not a symbolic link; the file is opened without following links and without
// blocking, and its type and size are taken from the open descriptor, so a link or FIFO
// swapped in after the first look is never read. Every refusal but the cap's reads
// "I/O error: ..." with the label and the path.
Result<std::string> read_regular_input_file(std::string_view label, std::string_view path,
                                            const std::optional<InputSizeCap>& cap = std::nullopt);

// Reads from an open descriptor until end of file or until `limit_nbytes` bytes have been
// read, whichever comes first, retrying interrupted reads. `expected_nbytes` (the size the
// descriptor reported) sizes the buffer. The refusal is the system's error text or
// "out of memory"; the caller says which file it was.
Result<std::string> read_descriptor_bounded(int fd, std::uint64_t expected_nbytes, std::uint64_t limit_nbytes);

// Creates the file new (exclusive, 0666 before the umask), writes every byte, syncs it,
// closes it and syncs its parent directory. A file this call created is removed again
// when a later step fails, so a rerun is never refused by a half-written file.
// Refusals read "I/O error: {}".
Result<void> write_new_file_synced(std::string_view path, std::string_view bytes);

// Opens the directory that holds `path` and syncs it, so a name just linked or renamed
// there survives a crash. Refusals read "I/O error: {}".
Result<void> sync_parent_directory(std::string_view path);
Result<void> sync_directory(std::string_view directory);

// Writes every byte to the descriptor, retrying partial and interrupted writes.
// Returns an os error number, or 0; a write of zero bytes reports EIO-like failure
// through `wrote_zero`.
struct WriteOutcome {
    int error_number = 0;
    bool wrote_zero = false;
};
WriteOutcome write_all_fd(int fd, const void* data, std::size_t nbytes);

// The display of a failed WriteOutcome: the system's text, or "failed to write whole buffer".
std::string write_outcome_text(const WriteOutcome& outcome);
