/*
 * Checks that inspect_forecast_checkpoint accepts a checkpoint sealed by publish_for_test and
 * refuses each bad expectation or tampered, resealed checkpoint with its own message. The helpers
 * write a SmallCheckpoint into a temporary directory and inspect it, always passing the published
 * contract and artifact digests along with a chosen product and operator manifest digest. The
 * digest-form test relies on the checks running in a fixed order. In the tamper test each case
 * starts from a fresh checkpoint, so the edits never pile up.
 */
#include "kz3_checkpoint/checkpoint_inspect.h"

#include <gtest/gtest.h>

#include <functional>

#include "forecast/forecast_receipt.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_checkpoint/sample_state.h"
#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// The path the checkpoint was written to, kept together with the receipt that publishing returned.
struct Sealed {
    std::filesystem::path path;
    PublishedForecastArtifact published;
    InspectExpectations expect;
};

// Publishes the checkpoint and returns the expectations a caller would give for it.
Sealed seal(const TempDir& dir, std::string_view name, const SmallCheckpoint& checkpoint) {
    // The same `dir / name` is both stored and handed to publish_for_test, so the path inspected
    // is the path that was written.
    Sealed sealed{dir / name, publish_for_test(dir / name, checkpoint), {}};
    return sealed;
}

// Builds the expectations in the order contract digest, artifact digest, product manifest digest,
// operator manifest digest, which is the order the cases table in DigestFormsComeFirst uses.
Result<CheckpointInspection> inspect(const Sealed& sealed, const std::string& product,
                                     const std::string& manifest_sha) {
    return inspect_forecast_checkpoint(sealed.path.string(), {sealed.published.contract_sha256,
                                                              sealed.published.artifact_sha256, product, manifest_sha});
}

// The product manifest digest that small_checkpoint output is sealed against, computed once and
// shared by every test.
const std::string legacy_product = legacy_source_identities().product_manifest_sha256;

// A fresh seal inspected with its own digests must pass. Comparing the receipt JSON byte for byte
// shows that the artifact rebuilt by inspection equals the one published.
TEST(InspectForecastCheckpoint, AcceptsWhatBuildSeals) {
    TempDir dir;
    const SmallCheckpoint checkpoint = small_checkpoint();
    const Sealed sealed = seal(dir, "a.cm1fcp", checkpoint);
    const Result<CheckpointInspection> inspection = inspect(sealed, legacy_product, checkpoint.manifest_sha256);
    ASSERT_TRUE(inspection.has_value()) << inspection.error();
    EXPECT_EQ(inspection->raw_arena_sha256, checkpoint.raw_sha256);
    EXPECT_EQ(inspection->completed, 3u);
    EXPECT_EQ(inspection->mass1_f64_bits, 0x3ff0000000000000u);
    EXPECT_EQ(forecast_receipt_json(inspection->artifact), forecast_receipt_json(sealed.published));
}

// Each case fixes one more expectation than the case before it, so the message shows which check
// runs next. Artifact form comes first, then product form, then operator form, and contract form
// comes last, even though the contract digest is the first field. All form checks come before any
// comparison with the file: artifact, then product, then operator.
TEST(InspectForecastCheckpoint, DigestFormsComeFirst) {
    TempDir dir;
    const SmallCheckpoint checkpoint = small_checkpoint();
    const Sealed sealed = seal(dir, "a.cm1fcp", checkpoint);
    const std::string good = sealed.published.artifact_sha256;
    // `upper` fails only because of its case, since it has 64 characters. `zeros` is well-formed
    // but matches nothing, so it reaches the comparison checks.
    const std::string upper(64, 'A');
    const std::string zeros(64, '0');
    const std::string f02_product = f02_roi_source_identities().product_manifest_sha256;
    struct Case {
        InspectExpectations expect;
        std::string message;
    };
    const Case cases[] = {
        {{upper, upper, upper, upper}, "expected KZ3 artifact SHA-256 must be 64 lower-case hexadecimal characters"},
        {{upper, good, upper, upper},
         "expected KZ3 product manifest SHA-256 must be 64 lower-case hexadecimal characters"},
        {{upper, good, good, "x"},
         "expected KZ3 operator manifest SHA-256 must be 64 lower-case hexadecimal characters"},
        {{upper, good, good, good},
         "expected forecast contract SHA-256 must be exactly 64 lowercase hexadecimal characters"},
        {{sealed.published.contract_sha256, zeros, legacy_product, checkpoint.manifest_sha256},
         "KZ3 checkpoint artifact differs from the independent hash"},
        {{sealed.published.contract_sha256, good, f02_product, checkpoint.manifest_sha256},
         "KZ3 checkpoint product manifest differs from the independent expectation"},
        {{sealed.published.contract_sha256, good, legacy_product, zeros},
         "KZ3 checkpoint operator manifest differs from its independent or embedded identity"},
    };
    // Messages here are compared exactly, because none of these refusals carries extra detail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<CheckpointInspection> inspection = inspect_forecast_checkpoint(sealed.path.string(), c.expect);
        ASSERT_FALSE(inspection.has_value());
        EXPECT_EQ(inspection.error(), c.message);
    }
}

// Each tamper edits a fresh checkpoint before it is sealed, so the file is internally consistent
// and only the targeted inspection rule can refuse it.
TEST(InspectForecastCheckpoint, EachTamperedResealedCheckpointFiresOneRefusal) {
    using Tamper = std::function<void(SmallCheckpoint&)>;
    // An empty argument keeps the checkpoint's own raw or manifest digest, or the digest of
    // sample_scheduler_extension. A non-empty one reseals the identity with that value in its
    // place.
    const auto reseal_with = [](std::string raw, std::string manifest, std::string extension) {
        return [=](SmallCheckpoint& c) {
            reseal_identity(c, legacy_source_identities(), raw.empty() ? c.raw_sha256 : raw,
                            manifest.empty() ? c.manifest_sha256 : manifest,
                            extension.empty() ? sha256_hex(sample_scheduler_extension()) : extension);
        };
    };
    // Copies the array, scalar and blob specs, lets the edit change the arrays, the blobs and the
    // frame (never the scalars), then rebuilds the contract under the same profile, config and
    // execution identity. The dereference relies on the rebuilt contract being accepted.
    const auto rebuild_contract = [](auto edit) {
        return [=](SmallCheckpoint& c) {
            ForecastContract& k = c.contract;
            auto arrays = k.array_specs;
            auto scalars = k.scheduler_scalar_specs;
            auto blobs = k.component_blob_specs;
            edit(arrays, blobs, c.frame);
            k = *new_forecast_contract(k.profile_id, k.config_sha256, k.execution_identity_sha256, arrays, scalars,
                                       blobs);
        };
    };
    struct Case {
        std::string name;
        Tamper tamper;
        std::string message;
    };
    // Cases name the message prefix they expect. The tampers cover blob inventory and schema,
    // identity JSON and semantics, the manifest and extension digests, contract text, scheduler
    // scalars, the clock, the alias pair and the raw arena digest.
    const Case cases[] = {
        {"fourth blob", rebuild_contract([](auto&, auto& blobs, ForecastFrameValues& frame) {
             // The extra blob is added both to the contract and to the frame values, so the
             // refusal comes from the inventory check and not from a spec/value mismatch.
             blobs.push_back(*new_component_blob_spec("kz3_zextra", "x", 8));
             frame.component_blobs.push_back({"kz3_zextra", "x", ""});
         }),
         "KZ3 checkpoint component blob inventory changed"},
        {"extension schema", rebuild_contract([](auto&, auto& blobs, ForecastFrameValues& frame) {
             // The edit treats the last blob spec as the scheduler extension, and the frame blob
             // is changed to match.
             blobs.back().schema = "kz3.scheduler-extension/v2";
             blob_named(frame, "kz3_scheduler_extension").schema = "kz3.scheduler-extension/v2";
         }),
         "KZ3 component blob kz3_scheduler_extension schema changed"},
        {"identity not json", [](SmallCheckpoint& c) { blob_named(c.frame, "kz3_identity").bytes = ""; },
         "KZ3 identity is invalid JSON: "},
        {"identity names another manifest", reseal_with("", std::string(64, 'e'), ""),
         "KZ3 checkpoint operator manifest differs from its independent or embedded identity"},
        {"embedded manifest refused",
         [](SmallCheckpoint& c) { blob_named(c.frame, "kz3_operator_manifest").bytes += " "; },
         "KZ3 operator manifest is not canonical JSON"},
        {"extension differs from identity", reseal_with("", "", std::string(64, 'e')),
         "KZ3 scheduler extension differs from its embedded identity"},
        {"identity claim limit",
         [](SmallCheckpoint& c) {
             // "remain unclaimed" comes from kz3_claim_limit. Both texts are 16 characters, so the
             // blob keeps its length and only its meaning changes. The find assumes the phrase is
             // present.
             std::string& bytes = blob_named(c.frame, "kz3_identity").bytes;
             bytes.replace(bytes.find("remain unclaimed"), 16, "remain claimed!!");
         },
         "KZ3 checkpoint identity semantics changed"},
        {"contract meaning",
         rebuild_contract([](auto& arrays, auto&, ForecastFrameValues&) { arrays[0].meaning += "."; }),
         "KZ3 checkpoint embedded contract differs from the Vorn-owned inventory"},
        {"next_stage",
         [](SmallCheckpoint& c) {
             // Sets next_stage to 2. The restore test shows an untouched checkpoint records
             // next_stage as 1.
             for (auto& s : c.frame.scheduler_scalars)
                 if (s.name == "next_stage") s.value = i64_scalar(2);
         },
         "KZ3 scheduler scalar next_stage is not at its safe-boundary value"},
        {"dt", [](SmallCheckpoint& c) { c.frame.clock.dt_f64_bits = 0x3fd0000000000000; },
         "KZ3 checkpoint clock dt differs from the sealed selection"},
        {"pair", [](SmallCheckpoint& c) { carrier_named(c.frame, "va").words[0] ^= 1; },
         "KZ3 safe-boundary pair va/v3d differs at word 0"},
        {"raw arena digest", reseal_with(std::string(64, 'c'), "", ""),
         "KZ3 restored arena differs from its embedded raw hash"},
    };
    // One directory serves every case, and each checkpoint file is named after its case so the
    // files do not collide.
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new checkpoint per case keeps earlier tampers from leaking into later ones.
        SmallCheckpoint checkpoint = small_checkpoint();
        c.tamper(checkpoint);
        const Sealed sealed = seal(dir, c.name + ".cm1fcp", checkpoint);
        const Result<CheckpointInspection> inspection = inspect(sealed, legacy_product, checkpoint.manifest_sha256);
        ASSERT_FALSE(inspection.has_value());
        // A prefix match, because some refusals append detail such as a parser message.
        EXPECT_TRUE(inspection.error().starts_with(c.message)) << inspection.error();
    }
}

}  // namespace
