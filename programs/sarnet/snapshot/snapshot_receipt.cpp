/*
 * Turns a snapshot receipt, from a write or a read, into the canonical JSON text the commands
 * print. Each member of SnapshotReceipt fills one key, the kind's table entry supplies the
 * capability, kind word and snapshot schema, and the write contract and receipt schema are fixed
 * texts. Copying a receipt is a plain value copy.
 */
#include "snapshot/snapshot_receipt.h"

#include <utility>

#include "base/fatal.h"
#include "base/utf8.h"

std::string snapshot_receipt_json(const SnapshotReceipt& receipt) {
    const SnapshotKindInfo& info = snapshot_kind_info(receipt.kind);
    // Keys are listed in sorted order, and the canonical string sets the final layout, so two
    // receipts are equal exactly when their texts are.
    const JsonValue document = json_object({
        {"arrays", json_u64(receipt.array_count)},
        {"artifact_nbytes", json_u64(receipt.artifact_nbytes)},
        {"artifact_sha256", json_string(receipt.artifact_sha256)},
        {"atomic_write_contract",
         json_string("create-new same-directory temporary file, write_all, sync_all, create-new hard-link publish, "
                     "unlink owned temporary; target is never overwritten")},
        {"capability", json_string(std::string(info.capability))},
        {"header_sha256", json_string(receipt.header_sha256)},
        {"kind", json_string(std::string(info.kind_word))},
        {"payload_nbytes", json_u64(receipt.payload_nbytes)},
        {"payload_sha256", json_string(receipt.payload_sha256)},
        {"schema", json_string("nimbrel-cm1.vorn-snapshot-receipt/v1")},
        {"snapshot_schema", json_string(std::string(info.schema))},
    });
    std::string text = json_to_canonical_string(document);
    if (validate_utf8(text)) fatal_invariant("canonical JSON is UTF-8");
    return text;
}

SnapshotReceipt copy_snapshot_receipt(const SnapshotReceipt& read) { return read; }
