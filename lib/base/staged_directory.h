#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/owned_descriptor.h"
#include "base/result.h"

// A new directory that appears complete or not at all: it is filled under a hidden sibling
// name, synced, checked and moved into place without ever replacing anything. Once the
// parent is open, everything works relative to directory descriptors, so a path component
// swapped for a link midway is never followed. Each tool words its own refusals; the I/O
// failures of the steps read "I/O error: {}".

struct StagedDestination {
    std::string parent;  // "." when the destination has no directory part
    std::string name;    // the last component
};

// The destination split as split_path reads components, a bare name in the current
// directory: "out/", "out/." and "out/./" are all out, and "a//out" and "a/./out" both
// live in a. An empty path or a root alone has an empty name.
StagedDestination split_staged_destination(std::string_view destination);

// True when something (a directory, a file, a link even if dangling) stands at the
// destination under either spelling, with or without its trailing components.
bool staged_destination_exists(std::string_view destination);

// True when the name is one path component other than "." and "..", in UTF-8.
bool is_utf8_normal_name(std::string_view name);

struct StagedDestinationTexts {
    std::function<std::string(std::string_view destination_display)> exists;
    std::function<std::string(std::string_view parent_display)> parent_missing;  // also a parent that is no directory
    std::string needs_name;                                                      // no normal UTF-8 last component
};

// The checks in this order: nothing at the destination, a parent that is a directory
// (links followed), a normal UTF-8 last component. Paths show with U+FFFD for bytes that
// are not UTF-8.
Result<StagedDestination> check_staged_destination(std::string_view destination, const StagedDestinationTexts& texts);

// ".{name}.partial-{process id}-{discriminator}"
std::string staging_directory_name(std::string_view name, std::string_view discriminator);

// The staging name with the next value of one process-wide count (from 0) as the
// discriminator.
std::string counted_staging_directory_name(std::string_view name);

// The wall clock's nanoseconds since the Unix epoch as a decimal (seconds x 10^9 plus the
// sub-second nanoseconds, in 128 bits); a clock before the epoch is refused with "second
// time provided was later than self".
Result<std::string> epoch_nanoseconds_decimal();

// The staging name with the wall clock's nanoseconds since the Unix epoch as the
// discriminator; a clock before the epoch is refused with "system clock precedes epoch:
// second time provided was later than self".
Result<std::string> timed_staging_directory_name(std::string_view name);

Result<OwnedDescriptor> open_directory(std::string_view path);
Result<OwnedDescriptor> open_directory_at(int parent_fd, std::string_view name);

// The names in an open directory, "." and ".." skipped, non-UTF-8 bytes shown as U+FFFD.
Result<std::set<std::string>> read_directory_names_at(int directory_fd);

// Removes the entry and, for a directory, everything in it, never following a symbolic
// link. Errors are dropped: the caller is already reporting the failure that led here.
void remove_tree_at(int parent_fd, std::string_view name);

// Moves `from` to `to` within one parent and never replaces anything (renameat2 with
// RENAME_NOREPLACE); a file system that cannot honour that refuses the move, and no plain
// rename is tried instead.
Result<void> rename_no_replace_at(int parent_fd, std::string_view from, std::string_view to);

// fsync of an open directory, retried while interrupted.
Result<void> sync_directory_fd(int fd);

// Writes the directory's contents; `staging_path` names the same directory for writers
// that take a path.
using StagingFill = std::function<Result<void>(int staging_fd, const std::string& staging_path)>;
// Looks at the complete, synced staging directory; a refusal keeps it from being moved.
using StagingCheck = std::function<Result<void>(int staging_fd)>;

// A check that the staging directory holds exactly `names`, else the refusal `changed`.
StagingCheck staging_names_check(std::set<std::string> names, std::string changed);

// Creates `staging_name` in the destination's parent (one level, 0777 before the umask),
// lets `fill` write into it, syncs it, runs `check_before_move` on it, moves it to the
// destination's name without replacing anything and syncs the parent, so a reported
// success survives a crash. The check is the last look before the move, so an entry some
// other process dropped in during the fill is never published. A failure before the move
// removes the staging directory and everything in it; after the move the complete
// directory stands and only the parent's sync can still fail.
Result<void> publish_staged_directory(const StagedDestination& destination, std::string_view staging_name,
                                      const StagingFill& fill, const StagingCheck& check_before_move = {});

// A restore into a new directory: the destination checked with `texts`, a staging name
// formed (by `staging_name`, the wall clock's by default), then published as above.
struct StagedRestore {
    StagedDestinationTexts texts;
    std::function<Result<std::string>(const StagedDestination& destination)> staging_name;
    StagingFill fill;
    StagingCheck check_before_move;
};
Result<void> restore_into_staged_directory(std::string_view destination, const StagedRestore& restore);

// The same in one noun's words: "refusing to replace {noun} destination {}", "{noun}
// parent does not exist: {}", "{noun} destination needs a UTF-8 file name", the wall
// clock's staging name, and "{noun} directory inventory changed" unless the synced
// directory holds exactly `names`.
Result<void> restore_into_staged_directory(std::string_view destination, std::string_view noun,
                                           std::set<std::string> names, const StagingFill& fill);
