#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/owned_descriptor.h"
#include "base/result.h"

// The steps every new-file writer shares: a hidden temporary created exclusively beside
// the target, written from borrowed byte ranges, synced, hard-linked to the target name
// (a link never replaces anything), its own name removed and the directory synced. Each
// writer checks its target its own way before it reserves a temporary.

struct PublishTargetParts {
    std::string parent;     // as written; empty for a bare file name
    std::string file_name;  // the last component, "." and ".." included
};

// The parent and last component by plain path decomposition: trailing separators and
// "." components name nothing ("a/b/", "a/b/." and "a//b" are all b in a). nullopt when
// the path has no parent (empty, or only a root).
std::optional<PublishTargetParts> split_publish_target(std::string_view target);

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
// the umask) the temporary named for `file_name` in `parent` (the current directory when
// empty). Refusals: "cannot create atomic snapshot temporary {}: {}" for any error but a
// collision, "could not reserve an atomic snapshot temporary after 64 collisions: {}".
Result<PublishTemporary> reserve_publish_temporary(std::string_view parent, std::string_view file_name);

// Writes the ranges in order (phase "write"), syncs and closes the file ("fsync"), links
// it to `target`, removes the temporary's name and syncs `directory` ("link"), so a
// reported success survives a crash. Phases are timed only when they succeed. On failure
// the temporary is closed and its name removed, and the error is the system's text of the
// first failing step (the caller words the refusal); a failure after the link leaves the
// complete, synced file under the target name.
Result<void> publish_temporary(PublishTemporary& temporary, std::span<const std::string_view> ranges,
                               std::string_view target, std::string_view directory);
