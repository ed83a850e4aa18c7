#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

// The writing half of the file steps: new files created exclusively, whole writes, syncs.

// Creates the file new (exclusive, 0666 before the umask), writes every byte, syncs it,
// closes it and syncs its parent directory. A file this call created is removed again
// when a later step fails, so a rerun is never refused by a half-written file.
// Refusals read "I/O error: {}".
Result<void> write_new_file_synced(std::string_view path, std::string_view bytes);

// What becomes of a file that write_new_file_unsynced created when writing it fails.
enum class PartialFile { keep, remove };

// Creates the file new (exclusive, 0666 before the umask), writes every byte and closes
// it without a sync. Refusals read "I/O error: {}" with the system's text alone.
Result<void> write_new_file_unsynced(std::string_view path, std::string_view bytes, PartialFile on_failure);

// Opens the directory that holds `path` and syncs it, so a name just linked or renamed
// there survives a crash. Refusals read "I/O error: {}".
Result<void> sync_parent_directory(std::string_view path);
Result<void> sync_directory(std::string_view directory);
// The same for callers that word their own refusal: the error number, or 0. An empty
// directory is the current one.
int sync_directory_error(std::string_view directory);

// fsync, repeated while a signal interrupts it: the error number, or 0.
int fsync_retrying(int fd);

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
