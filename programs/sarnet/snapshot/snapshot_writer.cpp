// write_snapshot: sarnet's own target checks, then the shared new-file publication.
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_publish.h"
#include "base/messages.h"
#include "sha256/sha256.h"
#include "snapshot/snapshot_receipt.h"

namespace {

std::string artifact_sha256_of(std::span<const std::string_view> ranges) {
    Sha256 artifact;
    for (const std::string_view range : ranges)
        sha256_update(artifact, range);
    return sha256_digest_hex(sha256_finish(artifact));
}

// The target and its parent are looked at without following a link: a link of the
// target's name, dangling or not, is something that exists, and a parent that is a link
// is no directory of ours.
Result<PublishTargetParts> check_snapshot_target(std::string_view target) {
    const std::string target_z(target);
    struct stat status {};
    if (::lstat(target_z.c_str(), &status) == 0) {
        return fail("snapshot output already exists and will not be overwritten: " +
                    display_word(path_display(target)));
    }
    std::optional<PublishTargetParts> parts = split_publish_target(target);
    if (!parts) return fail("snapshot output has no parent directory: " + display_word(path_display(target)));
    // A bare file name lives in the current directory.
    if (parts->parent.empty()) parts->parent = ".";
    if (::lstat(parts->parent.c_str(), &status) != 0) {
        return fail("cannot inspect snapshot output directory " + display_word(path_display(parts->parent)) + ": " +
                    os_error_text(errno));
    }
    if (!S_ISDIR(status.st_mode))
        return fail("snapshot output parent is not a directory: " + display_word(path_display(parts->parent)));
    if (parts->file_name == "." || parts->file_name == "..") return fail("snapshot output must name a file");
    return *parts;
}

}  // namespace

Result<SnapshotReceipt> write_snapshot(SnapshotKind kind, const ScientificState& state, std::string_view target) {
    const Result<EncodedSnapshot> snapshot = encode_snapshot(kind, state);
    if (!snapshot) return fail(snapshot.error());
    const Result<PublishTargetParts> parts = check_snapshot_target(target);
    if (!parts) return fail(parts.error());
    Result<PublishTemporary> temporary = reserve_publish_temporary(parts->parent, parts->file_name);
    if (!temporary) return fail(std::move(temporary.error()));
    const std::vector<std::string_view> ranges = snapshot_file_ranges(*snapshot);
    SnapshotReceipt receipt;
    receipt.artifact_sha256 = artifact_sha256_of(ranges);
    if (const Result<void> published = publish_temporary(*temporary, ranges, target, parts->parent); !published) {
        return fail("atomic snapshot publish to " + display_word(path_display(target)) +
                    " failed without overwriting the target: " + published.error());
    }
    receipt.header_sha256 = sha256_hex(snapshot->header);
    receipt.payload_sha256 = snapshot->payload_sha256;
    receipt.artifact_nbytes = snapshot_file_nbytes(*snapshot);
    receipt.payload_nbytes = snapshot->payload_nbytes;
    receipt.array_count = snapshot->arrays.size();
    receipt.kind = kind;
    return receipt;
}
