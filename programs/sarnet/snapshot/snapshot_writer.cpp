// write_snapshot: the shared new-file publication under sarnet's own target rules.
#include "base/atomic_publish.h"
#include "base/messages.h"
#include "forecast/artifact_publisher.h"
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
// is no directory of ours. A bare file name lives in the current directory.
constexpr NewFileTargetRules snapshot_target_rules{TargetLinks::not_followed, BareName::in_current_directory};

}  // namespace

Result<SnapshotReceipt> write_snapshot(SnapshotKind kind, const ScientificState& state, std::string_view target) {
    const Result<EncodedSnapshot> snapshot = encode_snapshot(kind, state);
    if (!snapshot) return fail(snapshot.error());
    const std::vector<std::string_view> ranges = snapshot_file_ranges(*snapshot);
    SnapshotReceipt receipt;
    receipt.artifact_sha256 = artifact_sha256_of(ranges);
    const Result<void> published = publish_new_file(target, ranges, snapshot_target_rules, snapshot_output_texts());
    if (!published) return fail(published.error());
    receipt.header_sha256 = sha256_hex(snapshot->header);
    receipt.payload_sha256 = snapshot->payload_sha256;
    receipt.artifact_nbytes = snapshot_file_nbytes(*snapshot);
    receipt.payload_nbytes = snapshot->payload_nbytes;
    receipt.array_count = snapshot->arrays.size();
    receipt.kind = kind;
    return receipt;
}
