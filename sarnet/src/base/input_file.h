#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// Creates the file new (exclusive, 0666 before the umask), writes every byte, syncs it,
// closes it and syncs its parent directory. A file this call created is removed again
// when a later step fails, so a rerun is never refused by a half-written file.
// Refusals read "I/O error: {}".
Result<void> write_new_file_synced(std::string_view path, std::string_view bytes);

// Opens the directory that holds `path` and syncs it, so a name just linked or renamed
// there survives a crash. Refusals read "I/O error: {}".
Result<void> sync_parent_directory(std::string_view path);
Result<void> sync_directory(std::string_view directory);
// The same for callers that word their own refusal: the error number, or 0. An empty
// directory is the current one.
int sync_directory_error(std::string_view directory);

// fsync, repeated while a signal interrupts it: the error number, or 0.
int fsync_retrying(int fd);

// Where reading a whole regular file stopped, for callers that word each refusal
// themselves. `error_number` is set for the system failures; the sizes for the others.
enum class StableReadFailure : std::uint8_t {
    cannot_inspect,        // lstat of the path failed
    not_regular,           // the path, or what the open found, is no regular file
    too_large,             // found_nbytes (from lstat) is past the cap
    cannot_open,           // open failed (a symbolic link is not_regular instead)
    cannot_inspect_opened, // fstat of the descriptor failed
    changed_before_read,   // the descriptor's size differs from the lstat's
    cannot_read,           // a read failed, or the buffer could not be had (ENOMEM)
    changed_while_reading, // found_nbytes were read where expected_nbytes were promised
};
struct StableReadRefusal {
    StableReadFailure failure = StableReadFailure::cannot_inspect;
    int error_number = 0;
    std::uint64_t expected_nbytes = 0;
    std::uint64_t found_nbytes = 0;
};

// A whole file held once, in a buffer that is not zero-filled before the read.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::uint64_t nbytes = 0;
    std::string_view view() const { return {data.get(), static_cast<std::size_t>(nbytes)}; }
};

// Reads a whole regular file whose size must not change: the path is looked at without
// following a link, its size S checked against the cap, then it is opened without
// following links and without blocking, so a link or FIFO swapped in after the look is
// never read; the descriptor's own type and size must still be a regular file of S
// bytes, and exactly S bytes must be read. Bytes past S are counted, never stored.
std::expected<FileBytes, StableReadRefusal> read_stable_regular_file(std::string_view path,
                                                                     std::uint64_t max_nbytes);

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
