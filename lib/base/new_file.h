#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fsync_retrying.h"
#include "base/result.h"

// The writing half of the file steps: new files created exclusively, whole writes, syncs.
// Every file these writers create is removed again when a later step fails, so a rerun is
// never refused by a half-written file. Refusals read "I/O error: {}" with the system's text.

// Creates the file new (exclusive, never through a link, 0666 before the umask), writes
// every byte, syncs and closes it, and syncs its parent directory.
Result<void> write_new_file_synced(std::string_view path, std::string_view bytes);

// The same relative to an open directory, which is synced in place of the parent: once a
// directory is open, a component of its path swapped for a link midway is never followed.
Result<void> write_new_file_synced_at(int directory_fd, std::string_view name, std::string_view bytes);

// Creates `name` new in the open directory as above, writes the pieces back to back, syncs
// and closes it. The directory is not synced: the caller syncs it once it holds everything.
Result<void> write_arena_file(int directory_fd, std::string_view name, std::span<const std::string_view> pieces);

// What becomes of a file that write_new_file_unsynced created when writing it fails.
enum class PartialFile { keep, remove };

// Creates the file new as above, writes every byte and closes it without a sync.
Result<void> write_new_file_unsynced(std::string_view path, std::string_view bytes, PartialFile on_failure);

// Opens the directory that holds `path` and syncs it, so a name just linked or renamed
// there survives a crash. Refusals read "I/O error: {}".
Result<void> sync_parent_directory(std::string_view path);
Result<void> sync_directory(std::string_view directory);
// The same for callers that word their own refusal: the error number, or 0. An empty
// directory is the current one.
int sync_directory_error(std::string_view directory);

// Writes every byte to the descriptor, retrying partial and interrupted writes.
// Returns an os error number, or 0; a write of zero bytes reports EIO-like failure
// through `wrote_zero`.
struct WriteOutcome {
    int error_number = 0;
    bool wrote_zero = false;
};
WriteOutcome write_all_fd(int fd, const void* data, std::size_t nbytes);

// How much of a file that is about to be synced is handed to the disk at a time.
inline constexpr std::uint64_t writeback_window_nbytes = std::uint64_t{64} << 20;

// Writes the ranges back to back from the descriptor's current offset, as write_all_fd
// does. With a window (for a file the caller syncs next), each whole window written is
// handed to the disk at once and the window before it waited for, so the disk works while
// the rest is still being copied and no more than two windows wait in the page cache: a
// file of gigabytes written first and synced after piles up dirty pages until the kernel
// throttles the writer, which on a host short of clean memory takes twice as long. A
// writeback that fails counts as a failed write, since the sync that follows may no longer
// report it; a file that cannot be handed over early (not a regular file) is only written.
// A window of 0 only writes.
WriteOutcome write_all_ranges_fd(int fd, std::span<const std::string_view> ranges, std::uint64_t window_nbytes);

// The display of a failed WriteOutcome: the system's text, or "failed to write whole buffer".
std::string write_outcome_text(const WriteOutcome& outcome);
