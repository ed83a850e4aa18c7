/*
 * Opens a Cartesian restart artifact only after matching it against digests that the caller
 * recorded, and returns the parsed artifact together with copies of both blobs.
 * verify_restart_artifact runs its checks strictly in sequence and stops at the first failure.
 * find_restart_blob serves both blob lookups. The order of checks decides which single message a
 * caller sees when several things are wrong.
 */
#include "cartesian_restart/restart_verify.h"

#include "base/messages.h"
#include "cartesian_restart/restart_contract.h"

Result<std::string> find_restart_blob(const ForecastArtifact& artifact, std::string_view name) {
    for (const ComponentBlob& blob : artifact.component_blobs) {
        // The first blob with that name wins. Its bytes are copied, so the string outlives the
        // artifact.
        if (blob.name == name) return std::string(blob.bytes);
    }
    return fail("Cartesian restart artifact lacks blob " + std::string(name));
}

Result<VerifiedRestartArtifact> verify_restart_artifact(std::string_view path, std::string_view contract_sha256,
                                                        std::string_view artifact_sha256,
                                                        std::string_view inventory_sha256) {
    // The artifact pin is judged before the inventory pin, so when both are malformed only the
    // artifact message appears.
    if (Result<void> r =
            check_sha256_text("expected Cartesian restart artifact SHA-256", artifact_sha256, Sha256Wording::plain);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r =
            check_sha256_text("expected Cartesian restart inventory SHA-256", inventory_sha256, Sha256Wording::plain);
        !r) {
        return fail(r.error());
    }
    // The reader checks CONTRACT_SHA's form before it opens the file.
    Result<ForecastArtifact> artifact = read_forecast_artifact(path, ArtifactKind::checkpoint, contract_sha256);
    if (!artifact) return fail(artifact.error());
    // The profile is compared before the whole-file digest, so another profile's checkpoint is
    // named as such even under a wrong artifact pin.
    if (artifact->contract.profile_id != restart_profile_id) {
        return fail("artifact profile is " + artifact->contract.profile_id + "; expected " +
                    std::string(restart_profile_id));
    }
    if (artifact->facts.artifact_sha256 != artifact_sha256) {
        return fail("Cartesian restart artifact SHA-256 differs from the independently recorded value");
    }
    const Result<std::string> inventory_bytes = find_restart_blob(*artifact, restart_inventory_blob_name);
    if (!inventory_bytes) return fail(inventory_bytes.error());
    Result<RestartInventory> inventory = parse_restart_inventory(*inventory_bytes);
    if (!inventory) return fail(inventory.error());
    // Equality with the live registry's inventory digest ties the restore to the registry that the
    // artifact was captured from.
    if (inventory->sha256 != inventory_sha256) {
        return fail("the artifact carries inventory " + inventory->sha256 + " and the live runtime declares " +
                    std::string(inventory_sha256) +
                    "; a restart may only be restored into the registry it was captured from");
    }
    Result<std::string> scheduler_bytes = find_restart_blob(*artifact, restart_scheduler_blob_name);
    if (!scheduler_bytes) return fail(scheduler_bytes.error());
    // Only the parse's success is used. The bytes kept are the raw blob as stored.
    if (Result<std::string> r = parse_scheduler_blob(*scheduler_bytes); !r) return fail(r.error());
    const Result<ForecastContract> derived = derive_restart_contract(*inventory);
    if (!derived) return fail(derived.error());
    // Comparing contract digests catches any field difference, such as units or the config digest,
    // between the embedded contract and the derived one.
    if (forecast_contract_sha256(*derived) != forecast_contract_sha256(artifact->contract)) {
        return fail("the embedded contract does not rebuild from the embedded inventory");
    }
    // The artifact is moved only after both blobs have been copied out of it.
    return VerifiedRestartArtifact{std::move(*artifact), std::move(*inventory), std::move(*scheduler_bytes)};
}
