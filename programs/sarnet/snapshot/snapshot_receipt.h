#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "scientific/scientific_state.h"
#include "snapshot/snapshot_container.h"

// What a receipt says of one snapshot file, whether it was just written or just proven.
struct SnapshotReceipt {
    std::string artifact_sha256;
    std::string header_sha256;
    std::string payload_sha256;
    std::uint64_t artifact_nbytes = 0;
    std::uint64_t payload_nbytes = 0;
    std::uint64_t array_count = 0;
    SnapshotKind kind = SnapshotKind::checkpoint;
};

// The receipt `nimbrel-cm1.vorn-snapshot-receipt/v1` as canonical JSON.
std::string snapshot_receipt_json(const SnapshotReceipt& receipt);

// The reader's result as the receipt the commands print (the two are one record).
SnapshotReceipt copy_snapshot_receipt(const SnapshotReceipt& read);

// Encodes the snapshot of the kind and publishes it under `target`, which must not exist:
// a hidden temporary beside it is created exclusively, written, synced and hard-linked to
// the target name, then unlinked, and the directory is synced. A bare file name lands in
// the current directory.
Result<SnapshotReceipt> write_snapshot(SnapshotKind kind, const ScientificState& state, std::string_view target);

// Admits the file at `path` and proves it byte for byte against the snapshot of the kind
// encoded afresh from a regenerated state; nothing is written.
Result<SnapshotReceipt> read_snapshot(SnapshotKind kind, std::string_view path);

// The header member `key` must be the string `expected` ("snapshot header.{key} ...").
Result<void> require_header_string(const JsonValue& header, std::string_view key, std::string_view expected);
