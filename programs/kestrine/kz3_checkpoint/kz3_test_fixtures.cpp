/*
 * Builds the small inputs the kestrine tests share: the authority pins table, operator manifests
 * and scheduler extensions as JSON text, and a complete small checkpoint. small_checkpoint
 * assembles a checkpoint from the contract down. It fills each contract array with deterministic
 * sample words, hashes them as the raw arena, then adds scheduler scalars, clock and component
 * blobs. The identity blob is written last by reseal_identity, because it depends on the raw,
 * manifest and extension digests. Tests change parts through blob_named or carrier_named, reseal,
 * and write the result with publish_for_test.
 */
#include "kz3_test_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "deployment/pins.h"
#include "forecast/artifact_publisher.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_checkpoint/checkpoint_identity.h"
#include "kz3_checkpoint/sample_state.h"
#include "kz3_checkpoint/scheduler_state.h"
#include "operator_names/required_operator_names.h"
#include "sample_words/sample_words.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

// The table form the contract generator reads: only the authority digests it needs.
std::string authority_pins_table() {
    // Only these five pins are emitted, in this order.
    const std::pair<std::string_view, std::string_view> pins[] = {
        {"cm1_r21_1_src_cm1_f_sha256", deployment_pins::cm1_r21_1_src_cm1_f_sha256},
        {"cm1_r21_1_src_solve1_f_sha256", deployment_pins::cm1_r21_1_src_solve1_f_sha256},
        {"cm1_r21_1_src_solve2_f_sha256", deployment_pins::cm1_r21_1_src_solve2_f_sha256},
        {"cm1_r21_1_src_solve3_f_sha256", deployment_pins::cm1_r21_1_src_solve3_f_sha256},
        {"cm1_r21_1_tarball_sha256", deployment_pins::cm1_r21_1_tarball_sha256},
    };
    std::string text = R"({"pins":{)";
    for (const auto& [name, sha256] : pins) {
        // A comma goes before every entry except the first, since only then is the last character
        // the opening '{'.
        if (text.back() != '{') text += ",";
        text += "\"" + std::string(name) + "\":{\"sha256\":\"" + std::string(sha256) + "\"}";
    }
    // Closes the inner "pins" object and then the outer object.
    return text + "}}";
}

// Every digest covers the name followed by `salt`, so a different salt yields another valid
// manifest whose document digest differs.
std::string sample_operator_manifest_text(std::string_view salt) {
    std::string text = R"({"model":"KZ3","operators":{)";
    bool is_first = true;
    for (const std::string_view name : required_operator_names()) {
        if (!is_first) text += ",";
        is_first = false;
        // Example with an empty salt: the entry for "closure.coordinator" carries
        // sha256_hex("closure.coordinator").
        text += "\"" + std::string(name) + "\":\"" + sha256_hex(std::string(name) + std::string(salt)) + "\"";
    }
    return text + R"(},"schema":"kz3.operator-source-manifest/v1"})";
}

std::string scheduler_extension_text(std::string_view entries_object) {
    // "entries" is placed before "schema", and the entries text is inserted exactly as given.
    return R"({"entries":)" + std::string(entries_object) + R"(,"schema":"kz3.scheduler-extension/v1"})";
}

SmallCheckpoint small_checkpoint(CaptureSelection selection, const SourceIdentities& source) {
    SmallCheckpoint checkpoint;
    checkpoint.selection = selection;
    const std::string manifest = sample_operator_manifest();
    const std::string extension = sample_scheduler_extension();
    checkpoint.manifest_sha256 = sha256_hex(manifest);
    checkpoint.contract = *build_checkpoint_contract(selection, checkpoint.manifest_sha256);
    // Every contract array gets one carrier, in contract order, which is also the order of
    // raw_arena_bytes.
    for (const ArraySpec& spec : checkpoint.contract.array_specs) {
        std::uint64_t count = 1;
        for (const std::uint64_t extent : spec.shape)
            count *= extent;
        ArrayValues carrier{spec.name, std::vector<std::uint32_t>(count)};
        // The words come from a stream named after the array and starting at 0, so each call
        // yields the same carriers.
        fill_sample_words(sample_stream_name(spec.name), 0, carrier.words);
        checkpoint.frame.arrays.push_back(std::move(carrier));
    }
    // Only the carriers feed the raw digest, so setting scalars, clock and blobs afterwards leaves
    // it unchanged.
    checkpoint.raw_sha256 = sha256_hex(raw_arena_bytes(checkpoint.frame));
    checkpoint.frame.scheduler_scalars = *build_scheduler_state(3, 3, 0x3ff0000000000000);
    checkpoint.frame.clock = ForecastClock{3, 0x3ff8000000000000, 0x3fe0000000000000};
    // The identity blob starts empty and is filled by reseal_identity once the digests it records
    // are known.
    checkpoint.frame.component_blobs = {
        {"kz3_identity", "kz3.forecast-checkpoint-identity/v1", ""},
        {"kz3_operator_manifest", "kz3.operator-source-manifest/v1", manifest},
        {"kz3_scheduler_extension", "kz3.scheduler-extension/v1", extension},
    };
    // The extension digest is taken over the same text stored in the extension blob.
    reseal_identity(checkpoint, source, checkpoint.raw_sha256, checkpoint.manifest_sha256, sha256_hex(extension));
    return checkpoint;
}

void reseal_identity(SmallCheckpoint& checkpoint, const SourceIdentities& source, std::string_view raw_sha256,
                     std::string_view manifest_sha256, std::string_view extension_sha256) {
    // The identity blob is replaced as canonical JSON, so a test that changed a digest can make
    // the blob agree with it again.
    blob_named(checkpoint.frame, "kz3_identity").bytes = json_to_canonical_string(
        identity_document(checkpoint.selection, source, raw_sha256, manifest_sha256, extension_sha256));
}

// The name must match a blob in the frame, since the search result is dereferenced without a
// check.
BlobValues& blob_named(ForecastFrameValues& frame, std::string_view name) {
    return *std::find_if(frame.component_blobs.begin(), frame.component_blobs.end(),
                         [&](const BlobValues& blob) { return blob.name == name; });
}

ArrayValues& carrier_named(ForecastFrameValues& frame, std::string_view name) {
    return *std::find_if(frame.arrays.begin(), frame.arrays.end(),
                         [&](const ArrayValues& carrier) { return carrier.name == name; });
}

std::string raw_arena_bytes(const ForecastFrameValues& frame) {
    std::string bytes;
    for (const ArrayValues& carrier : frame.arrays) {
        // Each word contributes its 4 bytes as held in memory, and carriers are concatenated with
        // no separator.
        bytes.append(reinterpret_cast<const char*>(carrier.words.data()), carrier.words.size() * 4);
    }
    return bytes;
}

PublishedForecastArtifact publish_for_test(const std::filesystem::path& path, const SmallCheckpoint& checkpoint) {
    Result<PublishedForecastArtifact> published =
        publish_forecast_artifact(path.string(), checkpoint.contract, frame_view(checkpoint.frame));
    // A refusal is recorded as a non-fatal test failure. The empty artifact returned then lets the
    // caller's own checks report what follows.
    EXPECT_TRUE(published.has_value()) << published.error();
    return published ? *published : PublishedForecastArtifact{};
}
