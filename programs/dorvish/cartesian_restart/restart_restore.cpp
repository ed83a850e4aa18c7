#include "cartesian_restart/restart_restore.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/new_file.h"
#include "base/staged_directory.h"
#include "cartesian_restart/restart_contract.h"
#include "cartesian_restart/restart_layout.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

namespace {

struct ArenaWrite {
    JsonValue carriers = json_array();
    std::uint64_t nbytes = 0;
    std::string sha256;
};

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
    const std::size_t count = std::min(artifact.contract.array_specs.size(), declared.size());
    arena.carriers.elements.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ArraySpec& spec = artifact.contract.array_specs[i];
        const ArrayCarrier* carrier = find_carrier(artifact, spec.name);
        if (carrier == nullptr) return fail("restored artifact lacks carrier " + spec.name);
        const Result<std::uint64_t> expected = array_spec_nbytes(spec, cartesian_carrier_bytes);
        if (!expected) return fail(expected.error());
        // On a little-endian host the words already are their file bytes.
        const std::span<const std::uint8_t> bytes = carrier_bytes(*carrier);
        if (bytes.size() != *expected) {
            return fail("restored carrier " + spec.name + " has " + std::to_string(bytes.size()) +
                        " bytes; the contract requires " + std::to_string(*expected));
        }
        pieces.push_back(bytes);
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
Result<ArenaWrite> write_arena(int staging_fd, const VerifiedRestartArtifact& verified) {
    std::vector<std::span<const std::uint8_t>> pieces;
    Result<ArenaWrite> arena = lay_out_arena(verified, pieces);
    if (!arena) return fail(arena.error());
    WorkerSlot<std::string> digest;
    std::jthread hashing = start_worker(digest, [&pieces] {
        Sha256 state;
        for (const std::span<const std::uint8_t> piece : pieces)
            sha256_update(state, piece.data(), piece.size());
        return sha256_digest_hex(sha256_finish(state));
    });
    std::vector<std::string_view> texts;
    for (const std::span<const std::uint8_t> piece : pieces)
        texts.emplace_back(reinterpret_cast<const char*>(piece.data()), piece.size());
    const Result<void> written = write_arena_file(staging_fd, restart_arena_file_name, texts);
    arena->sha256 = join_worker_or_stop(hashing, digest, "restore SHA-256 thread");
    if (!written) return fail(written.error());
    return arena;
}

JsonValue restore_manifest(const VerifiedRestartArtifact& verified, ArenaWrite& arena) {
    const RestartInventory& inventory = verified.inventory;
    return json_object({
        {"arena_file", json_string(restart_arena_file_name)},
        {"arena_nbytes", json_u64(arena.nbytes)},
        {"arena_sha256", json_string(arena.sha256)},
        {"carrier_abi", json_string(restart_carrier_abi)},
        {"carriers", std::move(arena.carriers)},
        {"contract_sha256", json_string(forecast_contract_sha256(verified.artifact.contract))},
        {"dtype_default", json_string("<f4")},
        {"identity_sha256", json_string(inventory.identity_sha256)},
        {"inventory_sha256", json_string(inventory.sha256)},
        {"lane", json_string("cartesian")},
        {"model", json_string("KZ3")},
        {"order", json_string("C")},
        {"restore_phase", json_string(restart_restore_phase)},
        {"schema", json_string("kz3.cartesian-restart-directory/v1")},
        {"source_identity_sha256", json_string(inventory.source_identity_sha256)},
    });
}

Result<std::string> restore_receipt_text(const VerifiedRestartArtifact& verified, const std::string& arena_sha256) {
    const ForecastArtifact& artifact = verified.artifact;
    Result<JsonValue> scheduler = parse_restored_scheduler_json(verified.scheduler_bytes);
    if (!scheduler) return fail(scheduler.error());
    return restart_json_text(json_object({
        {"arena_file", json_string(restart_arena_file_name)},
        {"arena_sha256", json_string(arena_sha256)},
        {"artifact_sha256", json_string(artifact.facts.artifact_sha256)},
        {"carrier_count", json_u64(artifact.contract.array_specs.size())},
        {"claim_limit", json_string(restart_claim_limit)},
        {"contract_sha256", json_string(forecast_contract_sha256(artifact.contract))},
        {"dt_f64_bits", f64_bits_json_string(artifact.clock.dt_f64_bits)},
        {"inventory_sha256", json_string(verified.inventory.sha256)},
        {"manifest_file", json_string("manifest.json")},
        {"model_time_f64_bits", f64_bits_json_string(artifact.clock.model_time_f64_bits)},
        {"restore_phase", json_string(restart_restore_phase)},
        {"scheduler", std::move(*scheduler)},
        {"scheduler_scalars", scheduler_scalars_json(artifact.scheduler_scalars)},
        {"schema", json_string("kz3.cartesian-restart-restore-receipt/v1")},
        {"step", json_u64(artifact.clock.step)},
    }));
}

// Fills the staging directory; the caller removes it on any failure.
Result<std::string> fill_staging(const VerifiedRestartArtifact& verified, int staging_fd) {
    Result<ArenaWrite> arena = write_arena(staging_fd, verified);
    if (!arena) return fail(arena.error());
    const std::string arena_sha256 = arena->sha256;
    const std::string manifest = restart_json_text(restore_manifest(verified, *arena));
    if (Result<void> r = write_new_file_synced_at(staging_fd, "manifest.json", manifest); !r) return fail(r.error());
    Result<std::string> receipt = restore_receipt_text(verified, arena_sha256);
    if (!receipt) return fail(receipt.error());
    if (Result<void> r = write_new_file_synced_at(staging_fd, "receipt.json", *receipt); !r) return fail(r.error());
    return receipt;
}

}  // namespace

Result<JsonValue> parse_restored_scheduler_json(std::string_view bytes) {
    Result<JsonValue> value = parse_canonical_json(bytes);
    if (!value) return fail("Cartesian restart scheduler is invalid JSON: " + value.error());
    return value;
}

std::string restore_byte_count_overflow_error() { return "Cartesian restore byte count overflows"; }

Result<std::string> restore_restart_directory(const VerifiedRestartArtifact& verified, std::string_view output_dir) {
    Result<std::string> receipt = fail("the restore directory was not written");
    const Result<void> restored = restore_into_staged_directory(
        output_dir, "Cartesian restore", {std::string(restart_arena_file_name), "manifest.json", "receipt.json"},
        [&](int staging_fd, const std::string&) -> Result<void> {
            receipt = fill_staging(verified, staging_fd);
            if (!receipt) return fail(receipt.error());
            return {};
        });
    if (!restored) return fail(restored.error());
    return receipt;
}
