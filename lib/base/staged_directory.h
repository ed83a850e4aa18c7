#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/owned_descriptor.h"
#include "base/result.h"

// A new directory that appears complete or not at all: it is filled under a hidden sibling
// name, synced, and moved into place without ever replacing anything. Once the parent is
// open, everything works relative to directory descriptors, so a path component swapped
// for a link midway is never followed. Each tool words its own refusals; the I/O failures
// of the steps read "I/O error: {}".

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

// The names in a directory, "." and ".." skipped, non-UTF-8 bytes shown as U+FFFD.
Result<std::set<std::string>> read_directory_names(std::string_view path);

// Removes the entry and, for a directory, everything in it, never following a symbolic
// link. Errors are dropped: the caller is already reporting the failure that led here.
void remove_tree_at(int parent_fd, std::string_view name);

// Moves `from` to `to` within one parent and never replaces anything (renameat2 with
// RENAME_NOREPLACE); a file system that cannot honour that refuses the move, and no plain
// rename is tried instead.
Result<void> rename_no_replace_at(int parent_fd, std::string_view from, std::string_view to);

// fsync of an open directory, retried while interrupted.
Result<void> sync_directory_fd(int fd);

// Creates `staging_name` in the destination's parent (one level, 0777 before the umask),
// lets `fill` write into it, syncs it, moves it to the destination's name without
// replacing anything and syncs the parent, so a reported success survives a crash. A
// failure before the move removes the staging directory and everything in it; after the
// move the complete directory stands and only the parent's sync can still fail.
using StagingFill = std::function<Result<void>(int staging_fd, const std::string& staging_path)>;
Result<void> publish_staged_directory(const StagedDestination& destination, std::string_view staging_name,
                                      const StagingFill& fill);

// The same, and after the sync the staging directory must hold exactly `names`: an entry some
// other process dropped into it during the fill is never published. Otherwise the staging
// directory is removed and the run refused with `changed`.
Result<void> publish_staged_directory(const StagedDestination& destination, std::string_view staging_name,
                                      const std::set<std::string>& names, std::string_view changed,
                                      const StagingFill& fill);
