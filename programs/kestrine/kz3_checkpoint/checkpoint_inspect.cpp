/*
 * Checks one KZ3 checkpoint file against independent expected digests and rebuilds everything it
 * embeds. inspect_forecast_checkpoint validates the expected digest text, reads the artifact under
 * the expected contract digest, compares the artifact hash and locates the three component blobs.
 * It then parses the identity and passes a single CheckpointInspection through the document and
 * state checks, each of which fills more of it. The document checks must run before the state
 * check, because the contract rebuild uses the manifest digest that they store.
 */
#include "kz3_checkpoint/checkpoint_inspect.h"

#include <array>

#include "base/messages.h"
#include "kz3_checkpoint/canonical_document.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_checkpoint/scheduler_extension.h"
#include "kz3_checkpoint/scheduler_state.h"
#include "sha256/sha256.h"

namespace {

// Non-owning pointers into the artifact's component_blobs, valid only while the artifact they were
// taken from is alive and unmoved.
struct CheckpointBlobs {
    const ComponentBlob* identity = nullptr;
    const ComponentBlob* manifest = nullptr;
    const ComponentBlob* extension = nullptr;
};

// Every expected digest is checked for form before the file is opened, so a malformed expectation
// fails without reading anything.
Result<void> check_digest_forms(const InspectExpectations& expect) {
    if (Result<void> r = check_sha256_text("expected KZ3 artifact SHA-256", expect.artifact_sha, Sha256Wording::plain);
        !r) {
        return r;
    }
    if (Result<void> r = check_sha256_text("expected KZ3 product manifest SHA-256", expect.product_manifest_sha,
                                           Sha256Wording::plain);
        !r) {
        return r;
    }
    return check_sha256_text("expected KZ3 operator manifest SHA-256", expect.operator_manifest_sha,
                             Sha256Wording::plain);
}

// emplace keeps the first blob for a repeated name, so duplicates, extras or missing names all
// leave a size other than three and fail here.
Result<CheckpointBlobs> find_checkpoint_blobs(const ForecastArtifact& artifact) {
    BlobInventory inventory;
    for (const ComponentBlob& blob : artifact.component_blobs)
        inventory.emplace(blob.name, &blob);
    if (inventory.size() != 3) return fail("KZ3 checkpoint component blob inventory changed");
    CheckpointBlobs blobs;
    const std::array<std::tuple<std::string_view, std::string_view, const ComponentBlob**>, 3> wanted{{
        {"kz3_identity", "kz3.forecast-checkpoint-identity/v1", &blobs.identity},
        {"kz3_operator_manifest", "kz3.operator-source-manifest/v1", &blobs.manifest},
        {"kz3_scheduler_extension", "kz3.scheduler-extension/v1", &blobs.extension},
    }};
    for (const auto& [name, schema, slot] : wanted) {
        const Result<const ComponentBlob*> blob = find_component_blob(inventory, name, schema);
        if (!blob) return fail(blob.error());
        *slot = *blob;
    }
    return blobs;
}

// The embedded documents against the independent expectations and against the identity.
Result<void> check_embedded_documents(CheckpointInspection& in, const CheckpointBlobs& blobs,
                                      const InspectExpectations& expect) {
    // The product manifest digest recorded in the identity's source tuple must match the caller's
    // expectation.
    if (in.identity.source.product_manifest_sha256 != expect.product_manifest_sha) {
        return fail("KZ3 checkpoint product manifest differs from the independent expectation");
    }
    Result<OperatorManifest> manifest = parse_operator_manifest(blobs.manifest->bytes);
    if (!manifest) return fail(manifest.error());
    // The parsed manifest's digest must equal both the caller's expectation and the digest
    // recorded in the identity.
    if (manifest->sha256 != expect.operator_manifest_sha || manifest->sha256 != in.identity.operator_manifest_sha256) {
        return fail("KZ3 checkpoint operator manifest differs from its independent or embedded identity");
    }
    in.manifest = std::move(*manifest);
    Result<std::string> extension = parse_scheduler_extension(blobs.extension->bytes);
    if (!extension) return fail(extension.error());
    // The extension is hashed as parsed and compared with the digest that the identity records.
    if (sha256_hex(*extension) != in.identity.scheduler_extension_sha256) {
        return fail("KZ3 scheduler extension differs from its embedded identity");
    }
    in.scheduler_extension = std::move(*extension);
    const CheckpointIdentity& id = in.identity;
    // Rebuilds the identity from its parsed fields and requires byte equality with the blob. This
    // pins every member the parser did not take apart, such as claim_limit.
    const std::string rebuilt = json_to_canonical_string(identity_document(
        id.selection, id.source, id.raw_arena_sha256, id.operator_manifest_sha256, id.scheduler_extension_sha256));
    if (rebuilt != blobs.identity->bytes) return fail("KZ3 checkpoint identity semantics changed");
    return {};
}

Result<void> check_checkpoint_state(CheckpointInspection& in) {
    const ForecastArtifact& artifact = in.artifact;
    // Uses in.manifest.sha256, which check_embedded_documents must already have set, to rebuild
    // the contract that build would seal for this selection.
    const Result<ForecastContract> contract = build_checkpoint_contract(in.identity.selection, in.manifest.sha256);
    if (!contract) return fail(contract.error());
    if (!forecast_contract_eq(artifact.contract, *contract)) {
        return fail("KZ3 checkpoint embedded contract differs from the Vorn-owned inventory");
    }
    // Reads the scheduler scalars at the artifact's clock step, and the clock is then checked
    // against the completed counters read back.
    const Result<SchedulerReadBack> state = read_scheduler_state(artifact.scheduler_scalars, artifact.clock.step);
    if (!state) return fail(state.error());
    if (Result<void> r = check_checkpoint_clock(artifact.clock, state->completed); !r) return r;
    // The reader scanned and hashed every carrier while the file landed.
    if (Result<void> r =
            check_safe_boundary_carriers(artifact.arrays, artifact.array_word_scans, artifact.array_sha256s);
        !r) {
        return r;
    }
    in.completed = state->completed;
    in.mass1_f64_bits = state->mass1_f64_bits;
    // The reader already hashed the array region, which holds exactly the carriers back to
    // back in contract order: hashing them again would prove nothing new.
    if (artifact.arena_sha256 != in.identity.raw_arena_sha256) {
        return fail("KZ3 restored arena differs from its embedded raw hash");
    }
    // Set only after the arena hash matches the identity's raw arena digest.
    in.raw_arena_sha256 = artifact.arena_sha256;
    return {};
}

}  // namespace

// Reports a missing name and a schema mismatch with separate messages.
Result<const ComponentBlob*> find_component_blob(const BlobInventory& blobs, std::string_view name,
                                                 std::string_view schema) {
    const auto found = blobs.find(name);
    if (found == blobs.end()) return fail("KZ3 component blob " + std::string(name) + " is missing");
    if (found->second->schema != schema) return fail("KZ3 component blob " + std::string(name) + " schema changed");
    return found->second;
}

Result<CheckpointInspection> inspect_forecast_checkpoint(std::string_view path, const InspectExpectations& expect) {
    if (Result<void> r = check_digest_forms(expect); !r) return fail(r.error());
    Result<ForecastArtifact> artifact = read_forecast_artifact(path, expect.contract_sha);
    if (!artifact) return fail(artifact.error());
    if (artifact->facts.artifact_sha256 != expect.artifact_sha) {
        return fail("KZ3 checkpoint artifact differs from the independent hash");
    }
    // The blob pointers are taken from inspection.artifact after the move, so they point into the
    // object that is returned. completed and mass1_f64_bits stay zero until the state check sets
    // them.
    CheckpointInspection inspection{std::move(*artifact), {}, {}, {}, {}, 0, 0};
    // Blob lookup and identity parsing must succeed before the embedded documents and state are
    // checked, because those checks read the identity and the blobs.
    const Result<CheckpointBlobs> blobs = find_checkpoint_blobs(inspection.artifact);
    if (!blobs) return fail(blobs.error());
    Result<CheckpointIdentity> identity = parse_checkpoint_identity(blobs->identity->bytes);
    if (!identity) return fail(identity.error());
    inspection.identity = std::move(*identity);
    if (Result<void> r = check_embedded_documents(inspection, *blobs, expect); !r) return fail(r.error());
    if (Result<void> r = check_checkpoint_state(inspection); !r) return fail(r.error());
    return inspection;
}
