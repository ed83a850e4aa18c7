#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/owned_descriptor.h"
#include "base/result.h"
#include "base/split_path.h"

// The steps every new-file writer shares: the target checked, a hidden temporary created
// exclusively beside it, written from borrowed byte ranges, synced, hard-linked to the
// target name (a link never replaces anything), its own name removed and the directory
// synced. Each writer words its own refusals.

// How a writer looks at its target and the target's parent.
enum class TargetLinks : unsigned char {
    followed,      // a link to something counts as that thing
    not_followed,  // a link of the target's name, dangling or not, is something that exists
};

struct NewFileTargetRules {
    TargetLinks links = TargetLinks::followed;
    // A bare file name either lives in the current directory or has no directory to look
    // at, and is then refused as a parent that cannot be inspected (with an empty name).
    BareName bare_name = BareName::in_current_directory;
};

// The refusals of the target checks and of the publication, in the writer's words.
struct NewFileTexts {
    std::function<std::string(std::string_view target)> exists;
    std::function<std::string(std::string_view target)> no_parent;
    std::function<std::string(std::string_view parent, std::string_view why)> parent_uninspectable;
    std::function<std::string(std::string_view parent)> parent_not_directory;
    std::string needs_file_name;
    std::function<std::string(std::string_view temporary, std::string_view why)> temporary_failed;
    std::function<std::string(std::string_view why)> temporaries_collided;  // after 64 taken names
    std::function<std::string(std::string_view target, std::string_view why)> publish_failed;
};

struct NewFileTarget {
    std::string parent;     // "." for a bare name that lives in the current directory
    std::string file_name;  // the last component
};

// The checks in this order: nothing at the target, a parent at all (an empty path or a
// root alone has none), a parent that can be inspected, that is a directory, and a last
// component that is a file name (not "." or ".."). Paths show with U+FFFD for bytes that
// are not UTF-8.
Result<NewFileTarget> check_new_file_target(std::string_view target, const NewFileTargetRules& rules,
                                            const NewFileTexts& texts);

// The target checked, then the temporary reserved and published: a new file holding the
// ranges in order, or the first refusal. A failure after the link (the unlink of the
// temporary or the directory's sync) is refused too, though the complete file stands.
Result<void> publish_new_file(std::string_view target, std::span<const std::string_view> ranges,
                              const NewFileTargetRules& rules, const NewFileTexts& texts);

// ".{file_name}.cm1tmp-{process_id}-{attempt}", the name shown as text.
std::string publish_temporary_name(std::string_view file_name, long process_id, std::uint64_t attempt);

// The attempt number the next temporary of this process will take. One counter serves
// every writer of the process, so two publications never form the same name.
std::uint64_t next_publish_temporary_attempt();

// A temporary is ours from its exclusive creation until its name is removed after the
// link; dropping it closes the file and removes the name (one attempt each).
struct PublishTemporary {
    std::string path;
    OwnedDescriptor file;
    bool is_named = false;
    PublishTemporary() = default;
    PublishTemporary(PublishTemporary&& other) noexcept;
    PublishTemporary(const PublishTemporary&) = delete;
    PublishTemporary& operator=(const PublishTemporary&) = delete;
    PublishTemporary& operator=(PublishTemporary&&) = delete;
    ~PublishTemporary();
};

// Up to 64 attempts, each on the next counter value, at creating (O_EXCL, 0666 before
// the umask) the temporary named for `file_name` in `parent`. Refusals: `temporary_failed`
// for any error but a collision, `temporaries_collided` after 64 collisions.
Result<PublishTemporary> reserve_publish_temporary(std::string_view parent, std::string_view file_name,
                                                   const NewFileTexts& texts);

// Writes the ranges in order (phase "write"), syncs and closes the file ("fsync"), links
// it to `target`, removes the temporary's name and syncs `directory` ("link"), so a
// reported success survives a crash. Phases are timed only when they succeed. On failure
// the temporary is closed and its name removed, and the error is the system's text of the
// first failing step (the caller words the refusal); a failure after the link leaves the
// complete, synced file under the target name.
Result<void> publish_temporary(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                               std::string_view target, std::string_view directory);
