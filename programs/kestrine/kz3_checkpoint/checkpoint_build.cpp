/*
 * Builds and publishes one KZ3 forecast checkpoint from a raw carrier arena and its checked
 * inputs. build_forecast_checkpoint first validates the crop, the digest text, the clock, the mass
 * ledger and the scheduler extension. It then derives the identity document and the checkpoint
 * contract, and reads the arena against the expected digest. Next it checks the boundary carriers,
 * builds the scheduler state and sizes the arena. Only after all that does it assemble a frame and
 * hand it to publish_forecast_artifact. build_receipt_json turns the outcome into the canonical
 * receipt.
 */
#include "kz3_checkpoint/checkpoint_build.h"

#include <vector>

#include "base/messages.h"
#include "forecast/artifact_publisher.h"
#include "kz3_checkpoint/canonical_document.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_checkpoint/checkpoint_identity.h"
#include "kz3_checkpoint/checkpoint_profile.h"
#include "kz3_checkpoint/raw_arena.h"
#include "kz3_checkpoint/scheduler_extension.h"
#include "kz3_checkpoint/scheduler_state.h"
#include "sha256/sha256.h"

namespace {

// Checks that need no file beyond those the command line already loaded.
Result<std::string> check_inputs(const BuildInputs& in) {
    // The checks run in this order, and the first failure is returned as is. A later check is
    // never reached when an earlier one fails.
    if (Result<void> r = check_capture_domain(in.selection); !r) return fail(r.error());
    if (Result<void> r = check_sha256_text("expected KZ3 arena SHA-256", in.raw_sha, Sha256Wording::plain); !r)
        return fail(r.error());
    if (Result<void> r = check_checkpoint_clock(in.clock, in.completed_transitions); !r) return fail(r.error());
    // The ledger must be finite and positive, so zero, -0 and negatives are rejected; the smallest
    // positive subnormal passes.
    if (!is_finite_positive_f64_bits(in.mass1_f64_bits)) return fail("KZ3 mass1 ledger must be finite and positive");
    // On success the result is the scheduler extension text that the frame stores as the
    // kz3_scheduler_extension blob.
    return parse_scheduler_extension(in.scheduler_extension_bytes);
}

}  // namespace

Result<BuildOutcome> build_forecast_checkpoint(BuildInputs in) {
    Result<std::string> extension = check_inputs(in);
    if (!extension) return fail(extension.error());
    // The identity's extension digest is taken over the same text that becomes the blob, so the
    // two agree inside the artifact.
    const std::string extension_sha256 = sha256_hex(*extension);
    const std::string identity = json_to_canonical_string(
        identity_document(in.selection, in.source, in.raw_sha, in.manifest.sha256, extension_sha256));
    const Result<ForecastContract> contract = build_checkpoint_contract(in.selection, in.manifest.sha256);
    if (!contract) return fail(contract.error());
    // The carriers view the arena buffer; it lives until the checkpoint is published.
    const Result<CarrierArena> arena = read_raw_arena(in.raw_arena_path, contract->array_specs, in.raw_sha);
    if (!arena) return fail(arena.error());
    // Content rules on the carriers, such as rho being positive, are applied before any output is
    // written.
    if (Result<void> r = check_safe_boundary_carriers(arena->carriers, arena->word_scans, arena->carrier_sha256s); !r) {
        return fail(r.error());
    }
    Result<std::vector<SchedulerScalarValue>> state =
        build_scheduler_state(in.clock.step, in.completed_transitions, in.mass1_f64_bits);
    if (!state) return fail(state.error());
    // Every figure the receipt prints is known before the file exists, so nothing can fail
    // once the checkpoint is published.
    const Result<std::uint64_t> arena_nbytes = total_array_nbytes(contract->array_specs, kz3_carrier_bytes);
    if (!arena_nbytes) return fail(arena_nbytes.error());
    ForecastFrame frame{arena->carriers, std::move(*state), {}, in.clock, &*arena};
    frame.component_blobs = {
        {"kz3_identity", "kz3.forecast-checkpoint-identity/v1", identity},
        {"kz3_operator_manifest", "kz3.operator-source-manifest/v1", in.manifest.bytes},
        {"kz3_scheduler_extension", "kz3.scheduler-extension/v1", *extension},
    };
    Result<PublishedForecastArtifact> published = publish_forecast_artifact(in.output_path, *contract, frame);
    if (!published) return fail(published.error());
    // in is taken by value, so moving its source identities out leaves the caller's copy
    // untouched.
    return BuildOutcome{std::move(*published), std::string(in.raw_sha), in.manifest.sha256,
                        std::move(in.source),  *arena_nbytes,           in.completed_transitions};
}

// The keys are added in byte order, and canonical_json_text gives the exact receipt text. Every
// figure comes from the outcome, so nothing here can fail.
std::string build_receipt_json(const BuildOutcome& outcome) {
    const PublishedForecastArtifact& p = outcome.published;
    JsonValue receipt = json_object();
    json_object_add(receipt, "artifact_nbytes", json_u64(p.artifact_nbytes));
    json_object_add(receipt, "artifact_sha256", json_string(p.artifact_sha256));
    json_object_add(receipt, "capture_phase", json_string(kz3_capture_phase));
    json_object_add(receipt, "carrier_abi", json_string(kz3_carrier_abi));
    json_object_add(receipt, "carrier_count", json_u64(p.array_count));
    json_object_add(receipt, "claim_limit", json_string(kz3_claim_limit));
    json_object_add(receipt, "completed_transitions", json_u64(outcome.completed_transitions));
    json_object_add(receipt, "contract_sha256", json_string(p.contract_sha256));
    json_object_add(receipt, "model", json_string(kz3_model_name));
    json_object_add(receipt, "operator_manifest_sha256", json_string(outcome.operator_manifest_sha256));
    json_object_add(receipt, "payload_sha256", json_string(p.payload_sha256));
    json_object_add(receipt, "publication_contract",
                    json_string("Vorn validates one complete canonical KZ3 arena and all metadata, publishes one new "
                                "synchronized CM1FCP1 artifact atomically, and never replaces an existing target"));
    json_object_add(receipt, "raw_arena_nbytes", json_u64(outcome.raw_arena_nbytes));
    json_object_add(receipt, "raw_arena_sha256", json_string(outcome.raw_arena_sha256));
    json_object_add(receipt, "schema", json_string("kz3.forecast-checkpoint-receipt/v1"));
    json_object_add(receipt, "source", source_identities_to_json(outcome.source));
    json_object_add(receipt, "step", json_u64(p.step));
    return canonical_json_text(receipt);
}
