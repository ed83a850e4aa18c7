/*
 * Tests how fields are read from sealed checkpoint (cm1fcp) and history (cm1fhs) frames, both
 * in-process through acquire_selected_fields and end to end by running the lumvex program. Each
 * test first publishes small frames into a fresh TempDir with publish_sealed_frame. That call
 * returns the path and contract SHA-256 which sealed_options or the command line then carry, so a
 * frame must be published before its options are built. The in-process tests check the widened
 * volumes and the valid_seconds written back into the options. The program tests check the exit
 * status, the exact refusal line and that no output folder appears.
 */
#include "render_driver/sealed_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "reduced_history/reduced_history.h"
#include "render_driver/sealed_test_fixture.h"
#include "test_support/test_support.h"

namespace {

// A 4 x 3 grid with 2 levels: th is a volume, sws a surface field, q a rank-4 carrier.
std::vector<SealedCarrier> plain_carriers() {
    // flipped has the grid's two extents swapped and q has rank 4; both exist only to be refused
    // in ProgramRefusesEachSealedInputWithItsLine, while th and sws are the fields read
    // successfully.
    return {{"th", {2, 3, 4}, float_ramp(24, 300.0f, 0.125f)},
            {"sws", {3, 4}, float_ramp(12, -2.5f, 1.0f)},
            {"flipped", {4, 3}, float_ramp(12, 0.0f, 1.0f)},
            {"q", {1, 2, 3, 4}, float_ramp(24, 0.0f, 1e-3f)}};
}

// The reduced frame of the same grid: pi0 + pp3d is 1 at level 0 and 0.9 above it.
std::vector<SealedCarrier> reduced_carriers(float first_pp3d = 0.0f) {
    // Every pp3d is 0, so pi0 alone sets the total of each level.
    std::vector<float> pp3d(24, 0.0f);
    // Only the first cell can be moved: with -1 it makes pi0+pp3d exactly 0 at level 0 (1 + -1),
    // which the unbuildable frame uses to make the rebuild fail.
    pp3d[0] = first_pp3d;
    // zf_profile holds three heights, which the zf test reads with --nz 3, one level of faces per
    // height.
    return {{"pp3d", {2, 3, 4}, pp3d},
            {"base.pi0", {2}, {1.0f, 0.9f}},
            {"metrics.zf_profile", {3}, {0.0f, 500.0f, 1250.0f}},
            {"th", {2, 3, 4}, float_ramp(24, 300.0f, 0.125f)}};
}

// nx 4 and ny 3 match the last two extents of th, sws and the reduced carriers, so only nz varies
// between tests; record and valid_seconds are left for each test to set.
LumvexOptions sealed_options(const SealedFrame& frame, std::string format, std::string field, std::uint64_t nz) {
    LumvexOptions o;
    o.input = frame.path;
    o.format = std::move(format);
    o.contract_sha256 = frame.contract_sha256;
    o.output = "unused.png";
    o.product = "scalar";
    o.fields = {std::move(field)};
    o.nx = 4;
    o.ny = 3;
    o.nz = nz;
    return o;
}

// Widening binary32 to binary64 is exact, so tests can compare volumes with EXPECT_EQ and need no
// tolerance.
FieldVolume widened(const std::vector<float>& values) { return FieldVolume(values.begin(), values.end()); }

TEST(SealedFields, ReadsEveryFieldOfCheckpointsAndHistoryFrames) {
    const TempDir dir;
    const SealedFrame history =
        publish_sealed_frame(dir / "f.cm1fhs", ArtifactKind::history, "test.plain/v1", plain_carriers(), 600.0);
    const SealedFrame checkpoint =
        publish_sealed_frame(dir / "f.cm1fcp", ArtifactKind::checkpoint, "test.plain/v1", plain_carriers(), 0.0);
    // given_seconds is what the options carry in and valid_seconds what they must hold afterwards.
    // An absent value must become the frame's model time (600 for the history, 0 for the
    // checkpoint); a given one, even 0.0 against a model time of 600, must stay as given.
    const struct {
        const SealedFrame* frame;
        std::string format, field;
        std::uint64_t nz;
        std::optional<double> given_seconds;
        double valid_seconds;
    } cases[] = {
        {&history, "cm1fhs", "th", 2, std::nullopt, 600.0},
        {&history, "cm1fhs", "sws", 1, 0.0, 0.0},
        {&checkpoint, "cm1fcp", "th", 2, std::nullopt, 0.0},
        {&checkpoint, "cm1fcp", "sws", 1, 42.5, 42.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + " " + c.field);
        LumvexOptions o = sealed_options(*c.frame, c.format, c.field, c.nz);
        o.valid_seconds = c.given_seconds;
        // Record 0 is the only record each frame holds.
        o.record = 0;
        const Result<SelectedFields> selected = acquire_selected_fields(o);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        EXPECT_EQ(selected->record, 0u);
        ASSERT_EQ(selected->volumes.size(), 1u);
        const std::vector<SealedCarrier> carriers = plain_carriers();
        // The lookup runs over a fresh copy of the carriers, so the expected values are exactly
        // those that were published.
        const auto& carrier = *std::ranges::find(carriers, c.field, &SealedCarrier::name);
        EXPECT_EQ(selected->volumes[0], widened(carrier.values));
        EXPECT_EQ(o.valid_seconds, c.valid_seconds);
    }
}

TEST(SealedFields, AReducedFrameServesPrsAndZfFromTheRebuild) {
    const TempDir dir;
    const SealedFrame frame = publish_sealed_frame(dir / "r.cm1fhs", ArtifactKind::history,
                                                   std::string(reduced_history_profile_id), reduced_carriers(), 30.0);
    LumvexOptions o = sealed_options(frame, "cm1fhs", "prs", 2);
    o.product = "supercell";
    // prs is asked for twice, so a repeated name must yield one volume per request, and both must
    // be equal.
    o.fields = {"prs", "th", "prs"};
    const Result<SelectedFields> selected = acquire_selected_fields(o);
    ASSERT_TRUE(selected.has_value()) << selected.error();
    ASSERT_EQ(selected->volumes.size(), 3u);
    // pi0+pp3d is 1 at level 0, so the first cell is 100000 times 1 raised to any power, exactly
    // 100000.
    EXPECT_EQ(selected->volumes[0].front(), 100000.0);
    // The exponent is given by its exact bits rather than a decimal literal.
    const float cpdrd = std::bit_cast<float>(std::uint32_t{0x40603C81});
    // Index 12 is the first cell of level 1 on the 4 x 3 grid, where pi0 is 0.9. The expectation
    // is computed in binary32 with powf and widened only afterwards, so the exact comparison
    // holds.
    EXPECT_EQ(selected->volumes[0][12], static_cast<double>(100000.0f * ::powf(0.9f, cpdrd)));
    EXPECT_EQ(selected->volumes[1], widened(float_ramp(24, 300.0f, 0.125f)));
    EXPECT_EQ(selected->volumes[2], selected->volumes[0]);
    // No valid_seconds was given, so the frame's model time of 30 is written back.
    EXPECT_EQ(o.valid_seconds, 30.0);

    // zf is read with --nz 3 because the profile has three heights.
    LumvexOptions faces = sealed_options(frame, "cm1fhs", "zf", 3);
    const Result<SelectedFields> zf = acquire_selected_fields(faces);
    ASSERT_TRUE(zf.has_value()) << zf.error();
    // Each height is repeated over all 12 columns of the 4 x 3 grid, level by level: 12 zeros,
    // then 12 of 500, then 12 of 1250.
    FieldVolume expected;
    for (const double height : {0.0, 500.0, 1250.0})
        expected.insert(expected.end(), 12, height);
    EXPECT_EQ(zf->volumes[0], expected);
}

// One mass point of a reduced frame: pi0 0.95 with pp3d 0.001 rebuilds prs as 47A3C9A6.
TEST(SealedFields, ProgramDrawsTheRebuiltPressureOfOnePoint) {
    const TempDir dir;
    const SealedFrame frame =
        publish_sealed_frame(dir / "one.cm1fhs", ArtifactKind::history, std::string(reduced_history_profile_id),
                             {{"pp3d", {1, 1, 1}, {0.001f}},
                              {"base.pi0", {1}, {0.95f}},
                              {"metrics.zf_profile", {2}, {0.0f, 100.0f}}},
                             60.0);
    // The program runs in dir.path, so the relative input and output names resolve inside the
    // fixture folder.
    const ProgramRun run = run_program(program_path("lumvex"),
                                       {"--input", "one.cm1fhs", "--format", "cm1fhs", "--contract-sha256",
                                        frame.contract_sha256, "--output", "prs.png", "--product", "scalar", "--field",
                                        "prs", "--nx", "1", "--ny", "1", "--nz", "1"},
                                       {}, {}, dir.path);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto pairs = png_text_pairs(read_file_bytes(dir / "prs.png"));
    // With a single point, the minimum and maximum in the FiniteRanges text pair are the same
    // rebuilt value.
    EXPECT_NE(std::ranges::find(pairs, std::pair<std::string, std::string>{"FiniteRanges",
                                                                          "[Some((83859.296875, 83859.296875))]"}),
              pairs.end());
    // The contract SHA-256 must be the last text pair of the PNG.
    EXPECT_EQ(pairs.back(), (std::pair<std::string, std::string>{"ForecastContractSHA256", frame.contract_sha256}));
}

// A command line for lumvex that must be refused. extra is appended after the standard arguments,
// and message is the whole expected line of standard error.
struct SealedRefusal {
    std::string_view what;
    std::string input, format, field;
    std::uint64_t nz;
    std::vector<std::string> extra;
    std::string message;  // after "lumvex: "
};

// Each case runs the program and must leave status 2, empty standard output, the single expected
// line and no out folder. Several cases fix an order of checks. flipped, which has rank 2, with
// --nz 2 is reported by its shape rather than by the surface rule, so the extents are checked
// first. A rank-1 array is refused even in the reduced frame. prs is missing from a plain frame
// without the reduced suffix.
TEST(SealedFields, ProgramRefusesEachSealedInputWithItsLine) {
    const TempDir dir;
    const SealedFrame plain =
        publish_sealed_frame(dir / "p.cm1fhs", ArtifactKind::history, "test.plain/v1", plain_carriers(), 600.0);
    const SealedFrame reduced = publish_sealed_frame(
        dir / "r.cm1fhs", ArtifactKind::history, std::string(reduced_history_profile_id), reduced_carriers(), 0.0);
    const SealedFrame unbuildable = publish_sealed_frame(
        dir / "u.cm1fhs", ArtifactKind::history, std::string(reduced_history_profile_id), reduced_carriers(-1.0f), 0.0);
    // The link target is relative, so it resolves to p.cm1fhs in the same folder and the link
    // still reaches a valid artifact.
    std::filesystem::create_symlink("p.cm1fhs", dir / "link.cm1fhs");
    // A well-formed digest that differs from the frame's, so the refusal comes from the comparison
    // rather than from the argument's form.
    const std::string other_sha = std::string(64, 'a');
    // This suffix appears only when the reduced frame lacks a name, as in the qv case, and not for
    // the plain frame.
    const std::string reduced_omits =
        "; this frame is the reduced KZ3 history profile, which omits [\"prs\", \"zf\"] and rebuilds only those";
    const SealedRefusal cases[] = {
        {"wrong extents before the surface rule", "p.cm1fhs", "cm1fhs", "flipped", 2, {},
         "CM1 forecast array flipped shape is [4, 3]; CLI rendering grid implies [3, 4]"},
        {"rank 2 with nz 2", "p.cm1fhs", "cm1fhs", "sws", 2, {},
         "CM1 forecast surface array sws requires CLI --nz 1, got 2"},
        {"rank 3 of another grid", "p.cm1fhs", "cm1fhs", "th", 3, {},
         "CM1 forecast array th shape is [2, 3, 4]; CLI rendering grid implies [3, 3, 4]"},
        {"rank 4", "p.cm1fhs", "cm1fhs", "q", 2, {},
         "CM1 forecast array q has rank 4; renderer accepts only yx or zyx fields"},
        {"rank 1 of the reduced frame", "r.cm1fhs", "cm1fhs", "base.pi0", 2, {},
         "CM1 forecast array base.pi0 has rank 1; renderer accepts only yx or zyx fields"},
        {"a name the contract lacks", "p.cm1fhs", "cm1fhs", "qv", 2, {}, "CM1 forecast contract declares no array qv"},
        {"a name the reduced contract lacks", "r.cm1fhs", "cm1fhs", "qv", 2, {},
         "CM1 forecast contract declares no array qv" + reduced_omits},
        {"prs of a frame that is not reduced", "p.cm1fhs", "cm1fhs", "prs", 2, {},
         "CM1 forecast contract declares no array prs"},
        {"a wrong contract SHA-256", "p.cm1fhs", "cm1fhs", "th", 2, {"--contract-sha256", other_sha},
         "strict CM1 forecast decode failed: forecast artifact contract SHA-256 is " + plain.contract_sha256 +
             "; independently expected " + other_sha},
        {"the wrong kind", "p.cm1fhs", "cm1fcp", "th", 2, {},
         "strict CM1 forecast decode failed: p.cm1fhs magic does not identify a forecast-checkpoint artifact"},
        {"a linked artifact", "link.cm1fhs", "cm1fhs", "th", 2, {},
         "strict CM1 forecast decode failed: forecast artifact link.cm1fhs is not a regular non-symlink file"},
        {"a rebuild that fails", "u.cm1fhs", "cm1fhs", "th", 2, {},
         "reduced CM1 history reconstruction failed: I/O error: reduced history total Exner pressure pi0+pp3d is 0 "
         "at level 0; raising it to cpdrd would publish a NaN or a negative pressure as rebuilt model output"},
        {"record 1 of 1", "p.cm1fhs", "cm1fhs", "th", 2, {"--record", "1"}, "record 1 is outside 1 decoded record(s)"},
    };
    for (const SealedRefusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets the contract SHA-256 of its own input. The wrong-SHA case appends a
        // second --contract-sha256, and its expected line shows that the later value is the one
        // checked.
        const std::string& sha = c.input == "p.cm1fhs" || c.input == "link.cm1fhs" ? plain.contract_sha256
                                 : c.input == "r.cm1fhs"                           ? reduced.contract_sha256
                                                                                   : unbuildable.contract_sha256;
        // The output is placed under out/, so the final check can tell that a refusal created no
        // folder.
        std::vector<std::string> args{"--input", c.input,    "--format", c.format, "--contract-sha256", sha,
                                      "--output", "out/x.png", "--product", "scalar", "--field", c.field,
                                      "--nx",    "4",        "--ny",     "3",      "--nz", std::to_string(c.nz)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = run_program(program_path("lumvex"), args, {}, {}, dir.path);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "lumvex: " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

}  // namespace
