/*
 * Restores an inspected checkpoint into a new directory holding the raw carrier arena, a canonical
 * manifest and a receipt. The carriers are laid out in contract order, and the arena is written
 * while a worker thread hashes each carrier range and the whole payload. The arena digest is then
 * checked against the inspection's raw hash and the total against the contract's byte count. The
 * manifest and then the receipt are written synced into a staging directory, which
 * restore_into_staged_directory moves into place.
 */
#include "kz3_checkpoint/checkpoint_restore.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "base/new_file.h"
#include "base/staged_directory.h"
#include "forecast/artifact_encoder.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

namespace {

// One restored carrier per array, with its offset and size, plus the arena's total size and digest
// once hashing finishes.
struct ArenaWrite {
    std::vector<RestoredCarrier> carriers;
    std::uint64_t nbytes = 0;
    std::string sha256;
};

// The carriers in contract order, each with its place in the arena file.
Result<ArenaWrite> lay_out_arena(const ForecastArtifact& artifact, std::vector<std::span<const std::uint8_t>>& pieces) {
    // Only the common prefix of specs and arrays is laid out. A missing array shows up later, when
    // fill_staging compares this total with the full contract total.
    const std::size_t count = std::min(artifact.contract.array_specs.size(), artifact.arrays.size());
    ArenaWrite arena;
    for (std::size_t i = 0; i < count; ++i) {
        const ArraySpec& spec = artifact.contract.array_specs[i];
        if (artifact.arrays[i].name != spec.name) return fail("KZ3 restore array order changed");
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, kz3_carrier_bytes);
        if (!nbytes) return fail(nbytes.error());
        // The pieces are views into the artifact's buffers, so the artifact must outlive both the
        // write and the hashing.
        pieces.push_back(carrier_bytes(artifact.arrays[i]));
        // The digest starts empty and is filled after the hashing worker is joined. The offset is
        // the running total before this carrier.
        arena.carriers.push_back({spec.name, spec.shape, {}, arena.nbytes, *nbytes});
        if (__builtin_add_overflow(arena.nbytes, *nbytes, &arena.nbytes)) return fail("KZ3 restore offset overflows");
    }
    return arena;
}

// The carriers are written straight from the verified buffer (on a little-endian host
// the words already are the file's bytes) while scoped workers hash the same bytes: each
// carrier and the whole arena, so the digests are ready when the writes are.
Result<ArenaWrite> write_arena(int staging_fd, const ForecastArtifact& artifact) {
    std::vector<std::span<const std::uint8_t>> pieces;
    Result<ArenaWrite> arena = lay_out_arena(artifact, pieces);
    if (!arena) return fail(arena.error());
    WorkerSlot<PayloadDigests> digests;
    // The worker and the writer only read `pieces`, which is not changed after this point.
    std::jthread hashing = start_worker(digests, [&pieces] { return hash_payload_pieces(pieces); });
    std::vector<std::string_view> texts;
    for (const std::span<const std::uint8_t> piece : pieces)
        texts.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
    const Result<void> written = write_arena_file(staging_fd, restore_arena_file_name, texts);
    // The join happens before the write result is checked, so the worker never outlives `pieces`,
    // even when the write fails.
    PayloadDigests hashed = join_worker_or_stop(hashing, digests, "restore SHA-256 thread");
    if (!written) return fail(written.error());
    // Range digests are taken to come back one per piece, in piece order.
    for (std::size_t i = 0; i < arena->carriers.size(); ++i)
        arena->carriers[i].sha256 = std::move(hashed.range_sha256s[i]);
    arena->sha256 = std::move(hashed.payload_sha256);
    return arena;
}

// Fills the staging directory; the caller removes it on any failure.
Result<RestoreOutcome> fill_staging(const CheckpointInspection& inspection, int staging_fd) {
    const ForecastArtifact& artifact = inspection.artifact;
    const Result<ArenaWrite> arena = write_arena(staging_fd, artifact);
    if (!arena) return fail(arena.error());
    const Result<std::uint64_t> total = total_array_nbytes(artifact.contract.array_specs, kz3_carrier_bytes);
    // The byte-identical check: the digest of the bytes just written must equal the raw arena hash
    // recorded by inspection.
    if (arena->sha256 != inspection.raw_arena_sha256)
        return fail("KZ3 restored arena differs from checkpoint identity");
    if (!total) return fail(total.error());
    // Catches arrays dropped by lay_out_arena when the artifact holds fewer arrays than its
    // contract.
    if (*total != arena->nbytes) return fail("KZ3 restored arena differs from checkpoint identity");
    const std::string manifest = json_to_canonical_string(
        restore_manifest_document(inspection, arena->carriers, arena->carriers.size(), arena->nbytes, arena->sha256));
    if (Result<void> r = write_new_file_synced_at(staging_fd, "manifest.json", manifest); !r) return fail(r.error());
    // The manifest digest and size describe exactly the bytes just written, which the restore test
    // verifies.
    const RestoreOutcome outcome{.checkpoint_artifact_sha256 = artifact.facts.artifact_sha256,
                                 .checkpoint_contract_sha256 = forecast_contract_sha256(artifact.contract),
                                 .manifest_sha256 = sha256_hex(manifest),
                                 .payload_sha256 = arena->sha256,
                                 .manifest_nbytes = manifest.size(),
                                 .payload_nbytes = arena->nbytes,
                                 .carrier_count = arena->carriers.size(),
                                 .step = artifact.clock.step};
    // The receipt is written last, so it is present only once the arena and the manifest have been
    // written.
    if (Result<void> r = write_new_file_synced_at(staging_fd, "receipt.json", restore_receipt_json(outcome)); !r) {
        return fail(r.error());
    }
    return outcome;
}

}  // namespace

Result<RestoreOutcome> restore_forecast_checkpoint(const CheckpointInspection& inspection,
                                                   std::string_view destination) {
    // Starts as a failure, so this message comes back if the staging callback never runs.
    Result<RestoreOutcome> outcome = fail("the restore directory was not written");
    const Result<void> restored = restore_into_staged_directory(
        destination, "KZ3 restore", {std::string(restore_arena_file_name), "manifest.json", "receipt.json"},
        [&](int staging_fd, const std::string&) -> Result<void> {
            outcome = fill_staging(inspection, staging_fd);
            if (!outcome) return fail(outcome.error());
            return {};
        });
    // A failure after the callback succeeded, such as when the directory cannot be moved into
    // place, is reported even though `outcome` holds a value.
    if (!restored) return fail(restored.error());
    return outcome;
}
