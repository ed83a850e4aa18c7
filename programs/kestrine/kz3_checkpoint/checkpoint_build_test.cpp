/*
 * Tests build_forecast_checkpoint end to end on a small fixture checkpoint. The successful build
 * must seal byte for byte what the fixture publishes, and a separate Python container oracle must
 * read the same digests back. The build receipt must report matching figures. The failure tests
 * check that validation happens in order and that a failed build leaves only the input arena in
 * the folder.
 */
#include "kz3_checkpoint/checkpoint_build.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kz3_checkpoint/sample_state.h"
#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// 64 lower-case hex characters: it passes the digest form check but does not match the fixture
// arena's digest.
const std::string all_f(64, 'f');

// The inputs borrow their path texts; these live as long as the temporary folder.
struct BuildFolder {
    // dir is declared first, so it exists before arena and out build their paths from it.
    TempDir dir;
    std::string arena = (dir / "arena").string();
    std::string out = (dir / "out.cm1fcp").string();
    // BuildInputs.raw_sha is a string_view, so the digest text is kept here for as long as the
    // inputs are used.
    std::string raw_sha;
};

BuildInputs small_inputs(BuildFolder& folder, const SmallCheckpoint& checkpoint) {
    // Writes the fixture's arena to disk each time; the second build in the first test rewrites it
    // before building again.
    write_file_bytes(folder.arena, raw_arena_bytes(checkpoint.frame));
    folder.raw_sha = checkpoint.raw_sha256;
    const std::string manifest = sample_operator_manifest();
    return {folder.arena,
            folder.out,
            folder.raw_sha,
            0x3ff0000000000000,
            checkpoint.selection,
            legacy_source_identities(),
            {manifest, sha256_hex(manifest)},
            ForecastClock{3, 0x3ff8000000000000, 0x3fe0000000000000},
            3,
            sample_scheduler_extension()};
}

TEST(BuildForecastCheckpoint, SealsWhatTheRawArenaHolds) {
    NIMBREL_REQUIRE_PYTHON();
    BuildFolder folder;
    const TempDir& dir = folder.dir;
    const SmallCheckpoint checkpoint = small_checkpoint();
    const std::string& out = folder.out;
    const Result<BuildOutcome> outcome = build_forecast_checkpoint(small_inputs(folder, checkpoint));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // The test fixture assembles frames the way build does: both seal the same bytes.
    const PublishedForecastArtifact reference = publish_for_test(dir / "reference.cm1fcp", checkpoint);
    // The fixture's reference publication and the build must produce identical files.
    EXPECT_EQ(read_file_bytes(out), read_file_bytes(dir / "reference.cm1fcp"));
    EXPECT_EQ(outcome->published.artifact_sha256, reference.artifact_sha256);
    EXPECT_EQ(outcome->published.artifact_sha256, sha256_hex(read_file_bytes(out)));
    // The receipt's raw arena byte count comes from the contract's array specs, and it must equal
    // the size of the arena file.
    EXPECT_EQ(outcome->raw_arena_nbytes, fs::file_size(dir / "arena"));

    // The container oracle takes the sealed file apart on its own: the arrays back to back
    // are the raw arena, and every digest agrees with what the build reported.
    const ProgramRun oracle =
        run_python({source_path("programs/kestrine/kz3_checkpoint/kz3_container_oracle.py").string(), out});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    const std::string expected_facts =
        "{\"arena_sha256\":\"" + checkpoint.raw_sha256 +
        "\",\"arrays\":37,\"artifact_nbytes\":" + std::to_string(fs::file_size(out)) + ",\"artifact_sha256\":\"" +
        outcome->published.artifact_sha256 + "\",\"contract_sha256\":\"" + outcome->published.contract_sha256 +
        "\",\"header_sha256\":\"" + outcome->published.header_sha256 + "\",\"payload_sha256\":\"" +
        outcome->published.payload_sha256 + "\",\"step\":3}\n";
    EXPECT_EQ(oracle.out, expected_facts);

    const std::string receipt = build_receipt_json(*outcome);
    // artifact_nbytes and step are the first and last receipt keys in byte order.
    EXPECT_TRUE(receipt.starts_with("{\"artifact_nbytes\":" + std::to_string(fs::file_size(out)) + ","));
    EXPECT_NE(receipt.find("\"carrier_count\":37,"), std::string::npos);
    EXPECT_NE(receipt.find("\"raw_arena_sha256\":\"" + checkpoint.raw_sha256 + "\""), std::string::npos);
    EXPECT_TRUE(receipt.ends_with(",\"step\":3}"));
    EXPECT_TRUE(python_json_round_trips(receipt));

    // A second build reads and verifies everything, then meets the existing file.
    const Result<BuildOutcome> again = build_forecast_checkpoint(small_inputs(folder, checkpoint));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "snapshot output already exists and will not be overwritten: " + out);
}

TEST(BuildForecastCheckpoint, ChecksInOrderBeforeAnyOutputExists) {
    using Edit = void (*)(BuildInputs&);
    struct Case {
        std::string name;
        Edit edit;
        std::string message;
    };
    // Each case breaks one check and usually a later one too; the expected message names the
    // earlier check. For example, "raw sha form" also zeroes the step, and "extension" also points
    // the arena at a missing path.
    const Case cases[] = {
        {"crop", [](BuildInputs& in) { in.selection.crop_origin_x = 299; },
         "KZ3 checkpoint crop is empty, overflows, or exceeds the sealed 300x300 source domain"},
        {"raw sha form",
         [](BuildInputs& in) {
             in.raw_sha = "ABC";
             in.clock.step = 0;
         },
         "expected KZ3 arena SHA-256 must be 64 lower-case hexadecimal characters"},
        {"clock",
         [](BuildInputs& in) {
             in.completed_transitions = 4;
             in.mass1_f64_bits = 0;
         },
         "KZ3 checkpoint requires one or more completed equal large-step/physics transitions"},
        {"mass zero",
         [](BuildInputs& in) {
             in.mass1_f64_bits = 0;
             in.scheduler_extension_bytes = "";
         },
         "KZ3 mass1 ledger must be finite and positive"},
        {"mass -0", [](BuildInputs& in) { in.mass1_f64_bits = 0x8000000000000000; },
         "KZ3 mass1 ledger must be finite and positive"},
        {"mass -1", [](BuildInputs& in) { in.mass1_f64_bits = 0xbff0000000000000; },
         "KZ3 mass1 ledger must be finite and positive"},
        {"extension",
         [](BuildInputs& in) {
             in.scheduler_extension_bytes += "\n";
             in.raw_arena_path = "/nonexistent";
         },
         "KZ3 scheduler extension is not canonical JSON"},
        {"wrong arena digest", [](BuildInputs& in) { in.raw_sha = all_f; }, "KZ3 raw arena SHA-256 is "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildFolder folder;
        BuildInputs inputs = small_inputs(folder, small_checkpoint());
        c.edit(inputs);
        const Result<BuildOutcome> outcome = build_forecast_checkpoint(inputs);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().starts_with(c.message)) << outcome.error();
        // A failed build must leave the folder as small_inputs made it, holding only the arena.
        EXPECT_EQ(directory_listing(folder.dir.path), std::vector<std::string>{"arena"});
    }
    // The smallest positive subnormal is a valid mass.
    BuildFolder folder;
    BuildInputs inputs = small_inputs(folder, small_checkpoint());
    inputs.mass1_f64_bits = 1;
    const Result<BuildOutcome> subnormal = build_forecast_checkpoint(inputs);
    EXPECT_TRUE(subnormal.has_value()) << subnormal.error();
}

TEST(BuildForecastCheckpoint, SafeBoundaryCarriersAreCheckedBeforePublishing) {
    BuildFolder folder;
    SmallCheckpoint checkpoint = small_checkpoint();
    // Zeroes the first word of the rho carrier.
    carrier_named(checkpoint.frame, "rho").words[0] = 0;
    // Recomputes the digest so the arena digest check passes and the positivity check is the one
    // that fails.
    checkpoint.raw_sha256 = sha256_hex(raw_arena_bytes(checkpoint.frame));
    const Result<BuildOutcome> outcome = build_forecast_checkpoint(small_inputs(folder, checkpoint));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "KZ3 carrier rho must be positive; word 0 is 00000000");
    EXPECT_EQ(directory_listing(folder.dir.path), std::vector<std::string>{"arena"});
}

}  // namespace
