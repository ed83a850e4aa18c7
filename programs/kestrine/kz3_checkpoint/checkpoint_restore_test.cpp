/*
 * Checks that a restore writes the arena back bit for bit with a manifest and receipt that match
 * the outcome, and that the same inspection restored elsewhere gives identical documents. A second
 * test refuses every destination that exists, is a symlink, or has no directory parent, and checks
 * that the temporary directory listing is unchanged after each refusal. The inspected helper
 * publishes and inspects with the same expectations the inspect tests use for an untouched
 * checkpoint.
 */
#include "kz3_checkpoint/checkpoint_restore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/json_access.h"
#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Seals the checkpoint as c.cm1fcp and inspects it with its own contract, artifact and operator
// manifest digests and the legacy product digest.
CheckpointInspection inspected(const TempDir& dir, const SmallCheckpoint& checkpoint) {
    const PublishedForecastArtifact published = publish_for_test(dir / "c.cm1fcp", checkpoint);
    Result<CheckpointInspection> inspection = inspect_forecast_checkpoint(
        (dir / "c.cm1fcp").string(), {published.contract_sha256, published.artifact_sha256,
                                      legacy_source_identities().product_manifest_sha256, checkpoint.manifest_sha256});
    EXPECT_TRUE(inspection.has_value()) << inspection.error();
    return std::move(*inspection);
}

TEST(RestoreForecastCheckpoint, WritesTheRawArenaBackWithManifestAndReceipt) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    const SmallCheckpoint checkpoint =
        small_checkpoint({1, 2, 3, 4, CheckpointProfile::wsm6, CaptureAdmission::bounded_corrected_real_proof});
    const CheckpointInspection inspection = inspected(dir, checkpoint);
    const Result<RestoreOutcome> outcome = restore_forecast_checkpoint(inspection, (dir / "out").string());
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // Exactly the arena, the manifest and the receipt, in that sorted order.
    EXPECT_EQ(directory_listing(dir / "out"),
              (std::vector<std::string>{"kz3-carriers.f32le", "manifest.json", "receipt.json"}));
    // Nothing else is left in the parent, not even the staging directory.
    EXPECT_EQ(directory_listing(dir.path), (std::vector<std::string>{"c.cm1fcp", "out"}));
    const std::string arena = read_file_bytes(dir / "out" / "kz3-carriers.f32le");
    // Byte-identical restore: the file equals the raw arena built from the frame.
    EXPECT_EQ(arena, raw_arena_bytes(checkpoint.frame));
    EXPECT_EQ(outcome->payload_sha256, checkpoint.raw_sha256);
    // 37 is the WSM6 row's carrier count.
    EXPECT_EQ(outcome->carrier_count, 37u);
    const std::string manifest = read_file_bytes(dir / "out" / "manifest.json");
    EXPECT_EQ(outcome->manifest_sha256, sha256_hex(manifest));
    EXPECT_EQ(outcome->manifest_nbytes, manifest.size());
    EXPECT_EQ(read_file_bytes(dir / "out" / "receipt.json"), restore_receipt_json(*outcome));

    const JsonValue document = *parse_canonical_json(manifest);
    // Each carrier's recorded digest must equal the digest of the slice its offset and nbytes
    // select, which checks both the layout and the per-range hashing.
    for (const JsonValue& entry : (*json_require_key(document, "carriers"))->elements) {
        const std::uint64_t offset = *require_u64_field(entry, "offset_nbytes", "entry");
        const std::uint64_t nbytes = *require_u64_field(entry, "nbytes", "entry");
        EXPECT_EQ(*require_string_field(entry, "sha256", "entry"), sha256_hex(arena.substr(offset, nbytes)));
    }
    EXPECT_NE(manifest.find(R"("scheduler_scalars":{"completed_large_steps":3,)"), std::string::npos);
    EXPECT_NE(manifest.find(R"("mass1_f64":"3ff0000000000000")"), std::string::npos);
    EXPECT_NE(manifest.find(R"("next_stage":1,)"), std::string::npos);
    // The manifest ends with the WSM6 species list, so species_order is its last key.
    EXPECT_TRUE(manifest.ends_with(R"("species_order":["qv","qc","qr","qi","qs","qg"]})"));
    EXPECT_TRUE(python_json_round_trips(manifest));
    EXPECT_TRUE(python_json_round_trips(restore_receipt_json(*outcome)));

    // A second restore elsewhere writes the same documents.
    fs::create_directory(dir / "elsewhere");
    // A trailing slash on the destination is accepted and creates "two".
    const Result<RestoreOutcome> again = restore_forecast_checkpoint(inspection, (dir / "elsewhere" / "two/").string());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(read_file_bytes(dir / "elsewhere" / "two" / "manifest.json"), manifest);
    EXPECT_EQ(restore_receipt_json(*again), restore_receipt_json(*outcome));
    // A trailing "." names the directory itself, in its own parent.
    ASSERT_TRUE(restore_forecast_checkpoint(inspection, (dir / "elsewhere").string() + "/three/.").has_value());
    // "three/." created "three" itself, not an entry named "." inside it.
    EXPECT_EQ(directory_listing(dir / "elsewhere"), (std::vector<std::string>{"three", "two"}));
}

// Existing directories, files, symlinks to a directory and dangling symlinks are all refused as
// replacements. A path whose parent is missing or is a file is refused as having no parent, and
// "." or doubled slashes are resolved before the parent is named in the message.
TEST(RestoreForecastCheckpoint, DestinationsAreRefusedWithoutTouchingAnything) {
    TempDir dir;
    const CheckpointInspection inspection = inspected(dir, small_checkpoint());
    fs::create_directory(dir / "empty");
    write_file_bytes(dir / "file", "x");
    fs::create_symlink(dir / "empty", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        fs::path destination;
        std::string message;
    };
    const std::string replace = "refusing to replace KZ3 restore destination ";
    const Case cases[] = {
        {dir / "empty", replace + (dir / "empty").string()},
        {dir / "file", replace + (dir / "file").string()},
        {dir / "link", replace + (dir / "link").string()},
        {dir / "dangling", replace + (dir / "dangling").string()},
        {dir / "file/", replace + (dir / "file/").string()},
        {dir / "missing" / "out", "KZ3 restore parent does not exist: " + (dir / "missing").string()},
        {dir / "file" / "out", "KZ3 restore parent does not exist: " + (dir / "file").string()},
        {dir.path.string() + "/file/./out", "KZ3 restore parent does not exist: " + (dir / "file").string()},
        {dir.path.string() + "/missing//out", "KZ3 restore parent does not exist: " + (dir / "missing").string()},
        {"", "KZ3 restore destination needs a UTF-8 file name"},
    };
    // A refusal must leave no staging directory or partial output behind, so the listing is
    // compared after every case.
    const std::vector<std::string> before = directory_listing(dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        const Result<RestoreOutcome> outcome = restore_forecast_checkpoint(inspection, c.destination.string());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.message);
        EXPECT_EQ(directory_listing(dir.path), before);
    }
    // The refused destinations themselves are unchanged.
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    EXPECT_EQ(read_file_bytes(dir / "file"), "x");
}

}  // namespace
