#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/owned_descriptor.h"

// File-system steps of a restore: where the destination goes, the hidden staging sibling,
// its removal and the final move. Everything after the parent is opened works relative to
// directory descriptors, so a path component swapped for a link midway is never followed.

struct RestoreDestination {
    std::string parent;  // "." when the destination has no directory part
    std::string name;    // the last component
};

// Step 1 to 3 of a restore: absent destination, a parent that is a directory, a normal
// UTF-8 file name. Trailing slashes and "." components name the same directory as without them.
Result<RestoreDestination> check_restore_destination(std::string_view destination);

// ".{name}.partial-{pid}-{nanoseconds since the epoch}"
Result<std::string> staging_directory_name(std::string_view name);

Result<OwnedDescriptor> open_directory(std::string_view path);
Result<OwnedDescriptor> open_directory_at(int parent_fd, std::string_view name);

// The names in a directory, "." and ".." skipped, non-UTF-8 bytes shown as U+FFFD.
Result<std::set<std::string>> read_directory_names(std::string_view path);

// Removes the entry and, for a directory, everything in it, never following a symbolic
// link. Errors are dropped: the caller is already reporting the failure that led here.
void remove_tree_at(int parent_fd, std::string_view name);

// Moves staging to name within one parent and never replaces anything; a file system
// that cannot honour that refuses the move.
Result<void> rename_no_replace_at(int parent_fd, std::string_view from, std::string_view to);

Result<void> sync_directory_fd(int fd);
