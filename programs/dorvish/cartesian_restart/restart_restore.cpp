/*
 * Writes a verified restart artifact back out as a new directory holding the raw arena, a manifest
 * and a receipt. lay_out_arena walks the contract's specs in order, checks each carrier's size and
 * collects spans into the verified buffers. write_arena writes those spans while a worker thread
 * hashes the same spans, and fill_staging then writes the manifest and the receipt.
 * restore_restart_directory runs all of this inside a staging directory, which
 * publish_staged_directory moves into place only when it holds exactly the three expected names.
 * The spans point into verified, which must outlive the write.
 */
#include "cartesian_restart/restart_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/staged_directory.h"
#include "cartesian_restart/restart_layout.h"
#include "forecast/scoped_worker.h"
#include "sha256/sha256.h"

namespace {

// Result of writing the arena: the carrier entries for the manifest, the total byte count, and the
// hex digest of the bytes written.
struct ArenaWrite {
    JsonValue carriers = json_array();
    std::uint64_t nbytes = 0;
    std::string sha256;
};

// Linear search by name. Returns null when no carrier has the name, and the first match if names
// repeat.
const ArrayCarrier* find_carrier(const ForecastArtifact& artifact, std::string_view name) {
    const auto found = std::find_if(artifact.arrays.begin(), artifact.arrays.end(),
                                    [&](const ArrayCarrier& carrier) { return carrier.name == name; });
    return found == artifact.arrays.end() ? nullptr : &*found;
}

// The carriers in contract order as the bytes the arena file holds, with their entries.
Result<ArenaWrite> lay_out_arena(const VerifiedRestartArtifact& verified,
                                 std::vector<std::span<const std::uint8_t>>& pieces) {
    const ForecastArtifact& artifact = verified.artifact;
    const std::vector<RestartCarrier>& declared = verified.inventory.carriers;
    ArenaWrite arena;
    // Specs and declared carriers are paired by position, as in restart_layout_json, so the
    // entries match the layout's entries.
    const std::size_t count = std::min(artifact.contract.array_specs.size(), declared.size());
    arena.carriers.elements.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ArraySpec& spec = artifact.contract.array_specs[i];
        // Carriers are looked up by name, so their stored order does not matter; the arena follows
        // the contract's order.
        const ArrayCarrier* carrier = find_carrier(artifact, spec.name);
        if (carrier == nullptr) return fail("restored artifact lacks carrier " + spec.name);
        const Result<std::uint64_t> expected = restart_carrier_nbytes(spec);
        if (!expected) return fail(expected.error());
        // On a little-endian host the words already are their file bytes.
        const std::span<const std::uint8_t> bytes = carrier_bytes(*carrier);
        // A size mismatch is refused rather than padded or truncated, so the arena agrees with the
        // layout's offsets byte for byte.
        if (bytes.size() != *expected) {
            return fail("restored carrier " + spec.name + " has " + std::to_string(bytes.size()) +
                        " bytes; the contract requires " + std::to_string(*expected));
        }
        pieces.push_back(bytes);
        // The offset is the total before this carrier is added, the same running sum the layout
        // uses.
        arena.carriers.elements.push_back(restart_carrier_entry(declared[i], spec.name, *expected, arena.nbytes));
        if (__builtin_add_overflow(arena.nbytes, *expected, &arena.nbytes)) {
            return fail(restore_byte_count_overflow_error());
        }
    }
    return arena;
}

// The carriers are written straight from the verified buffer while a worker hashes the
// very bytes handed to the file, so the digest is of what was written and the file is
// never read back.
Result<ArenaWrite> write_arena(int fd, const VerifiedRestartArtifact& verified) {
    // pieces is filled once, then only read, by both the hashing worker and the write loop.
    std::vector<std::span<const std::uint8_t>> pieces;
    Result<ArenaWrite> arena = lay_out_arena(verified, pieces);
    if (!arena) return fail(arena.error());
    WorkerSlot<std::string> digest;
    // The worker captures pieces by reference. The jthread is declared after pieces, so on every
    // return path it is joined before pieces is destroyed.
    std::jthread hashing = start_worker(digest, [&pieces] {
        Sha256 state;
        for (const std::span<const std::uint8_t> piece : pieces)
            sha256_update(state, piece.data(), piece.size());
        return sha256_digest_hex(sha256_finish(state));
    });
    for (const std::span<const std::uint8_t> piece : pieces) {
        const WriteOutcome written = write_all_fd(fd, piece.data(), piece.size());
        // A write that reports zero bytes is refused just like one that sets an errno.
        if (written.error_number != 0 || written.wrote_zero) return fail(io_error_text(write_outcome_text(written)));
    }
    // Retried only on EINTR. The arena is on disk before the digest is collected and before the
    // manifest that records it is written.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return io_failure(errno);
    }
    // Reached only after every write and the sync succeed; an earlier failure returns without the
    // digest.
    arena->sha256 = join_worker_or_stop(hashing, digest, "restore SHA-256 thread");
    return arena;
}

JsonValue text_value(std::string_view text) { return json_string(std::string(text)); }

// Moves arena.carriers out, so the entries can be used only once. fill_staging copies the digest
// before this call.
JsonValue restore_manifest(const VerifiedRestartArtifact& verified, ArenaWrite& arena) {
    const RestartInventory& inventory = verified.inventory;
    return json_object({
        {"arena_file", text_value(restart_arena_file_name)},
        {"arena_nbytes", json_u64(arena.nbytes)},
        {"arena_sha256", json_string(arena.sha256)},
        {"carrier_abi", text_value(restart_carrier_abi)},
        {"carriers", std::move(arena.carriers)},
        {"contract_sha256", json_string(forecast_contract_sha256(verified.artifact.contract))},
        {"dtype_default", text_value("<f4")},
        {"identity_sha256", json_string(inventory.identity_sha256)},
        {"inventory_sha256", json_string(inventory.sha256)},
        {"lane", text_value("cartesian")},
        {"model", text_value("KZ3")},
        {"order", text_value("C")},
        {"restore_phase", text_value(restart_restore_phase)},
        {"schema", text_value("kz3.cartesian-restart-directory/v1")},
        {"source_identity_sha256", json_string(inventory.source_identity_sha256)},
    });
}

Result<std::string> restore_receipt_text(const VerifiedRestartArtifact& verified, const std::string& arena_sha256) {
    const ForecastArtifact& artifact = verified.artifact;
    // The scheduler blob is embedded as parsed JSON. Bytes that are not canonical JSON fail the
    // receipt after the arena and manifest are already in staging.
    Result<JsonValue> scheduler = parse_restored_scheduler_json(verified.scheduler_bytes);
    if (!scheduler) return fail(scheduler.error());
    return restart_json_text(json_object({
        {"arena_file", text_value(restart_arena_file_name)},
        {"arena_sha256", json_string(arena_sha256)},
        {"artifact_sha256", json_string(artifact.facts.artifact_sha256)},
        {"carrier_count", json_u64(artifact.contract.array_specs.size())},
        {"claim_limit", text_value(restart_claim_limit)},
        {"contract_sha256", json_string(forecast_contract_sha256(artifact.contract))},
        {"dt_f64_bits", f64_bits_json_string(artifact.clock.dt_f64_bits)},
        {"inventory_sha256", json_string(verified.inventory.sha256)},
        {"manifest_file", text_value("manifest.json")},
        {"model_time_f64_bits", f64_bits_json_string(artifact.clock.model_time_f64_bits)},
        {"restore_phase", text_value(restart_restore_phase)},
        {"scheduler", std::move(*scheduler)},
        {"scheduler_scalars", scheduler_scalars_json(artifact.scheduler_scalars)},
        {"schema", text_value("kz3.cartesian-restart-restore-receipt/v1")},
        {"step", json_u64(artifact.clock.step)},
    }));
}

// Fills the staging directory; the caller removes it on any failure.
Result<std::string> fill_staging(const VerifiedRestartArtifact& verified, int staging_fd,
                                 const std::string& staging_path) {
    // O_EXCL with O_NOFOLLOW makes the open fail if anything, a symlink included, already has the
    // arena's name in staging.
    const OwnedDescriptor arena_file(::openat(staging_fd, std::string(restart_arena_file_name).c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (arena_file.fd < 0) return io_failure(errno);
    Result<ArenaWrite> arena = write_arena(arena_file.fd, verified);
    if (!arena) return fail(arena.error());
    const std::string arena_sha256 = arena->sha256;
    // The manifest is written first, then the receipt, each synced. The receipt text is returned,
    // so the caller never reads the file back.
    const std::string manifest = restart_json_text(restore_manifest(verified, *arena));
    if (Result<void> r = write_new_file_synced(staging_path + "/manifest.json", manifest); !r) return fail(r.error());
    Result<std::string> receipt = restore_receipt_text(verified, arena_sha256);
    if (!receipt) return fail(receipt.error());
    if (Result<void> r = write_new_file_synced(staging_path + "/receipt.json", *receipt); !r) return fail(r.error());
    return receipt;
}

}  // namespace

Result<JsonValue> parse_restored_scheduler_json(std::string_view bytes) {
    Result<JsonValue> value = parse_canonical_json(bytes);
    if (!value) return fail("Cartesian restart scheduler is invalid JSON: " + value.error());
    return value;
}

std::string restore_byte_count_overflow_error() { return "Cartesian restore byte count overflows"; }

Result<std::string> restore_restart_directory(const VerifiedRestartArtifact& verified, std::string_view output_dir,
                                              const std::function<void()>& before_move) {
    // Refusal texts for an occupied destination, a missing parent, and a file name that is not
    // UTF-8.
    const StagedDestinationTexts texts{
        [](std::string_view shown) {
            return "refusing to replace Cartesian restore destination " + std::string(shown);
        },
        [](std::string_view shown) { return "Cartesian restore parent does not exist: " + std::string(shown); },
        "Cartesian restore destination needs a UTF-8 file name"};
    const Result<StagedDestination> target = check_staged_destination(output_dir, texts);
    if (!target) return fail(target.error());
    const Result<std::string> staging_name = timed_staging_directory_name(target->name);
    if (!staging_name) return fail(staging_name.error());
    // Set inside the callback, and meaningful only once publication has succeeded.
    Result<std::string> receipt;
    // A file some other process drops into the staging directory while it fills is never published.
    const std::set<std::string> names{std::string(restart_arena_file_name), "manifest.json", "receipt.json"};
    const Result<void> published = publish_staged_directory(
        *target, *staging_name, names, "Cartesian restore directory inventory changed",
        [&](int staging_fd, const std::string& staging_path) {
            receipt = fill_staging(verified, staging_fd, staging_path);
            if (!receipt) return Result<void>{fail(receipt.error())};
            // Runs after all three files are written and before the move. The tests use it to race
            // a directory into the destination or a file into staging.
            if (before_move) before_move();
            return Result<void>{};
        });
    if (!published) return fail(published.error());
    // Reached only after a successful publish, when receipt holds the text that fill_staging wrote
    // to receipt.json.
    return receipt;
}
