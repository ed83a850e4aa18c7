/*
 * Runs the built brosk program as a subprocess over checkpoints published into a temporary folder,
 * and checks its exit status, standard output, standard error and the files it leaves. The fixture
 * publishes one good 2 x 2 x 2 checkpoint and variants that each break one thing (artifact kind,
 * symlink, overflowing sum or squares, NaN, swapped shapes, an extra mass-shaped array), keeping
 * the contract pin each one needs. args() builds a complete command line for an input, and a
 * test's tail of options is appended after the defaults.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "wind_speed/brosk_test_checkpoint.h"
#include "export_common/export_cli_test_util.h"
#include "test_support/test_support.h"

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// 2 x 2 x 2 mass points. Level 0: u rows (0, 1, 2) and (0, 0, 0), v zero, so the speeds are
// 0.5, 1.5, 0, 0; level 1: u 6 and v 8 everywhere, so four speeds of 10 (ties).
WindField small_field() {
    WindField f{.nx = 2, .ny = 2, .nz = 2, .u = {}, .v = {}};
    // u is stored as [k][j][i] with nx + 1 = 3 words per row, so word (k x 2 + j) x 3 + i; words 0
    // to 2 are level 0, row 0.
    f.u = {0, 1, 2, 0, 0, 0, 6, 6, 6, 6, 6, 6};
    f.v = {0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8};
    return f;
}

// The text the default run must write: "dset ^w.bin" from the volume's final name and "wspd" as
// the variable name used when no --variable is given.
const std::string control_2x2x2 =
    "dset ^w.bin\n"
    "options little_endian\n"
    "undef 9.999e20\n"
    "title mass-point horizontal wind speed derived from a CM1 forecast checkpoint\n"
    "xdef 2 linear 0 1\n"
    "ydef 2 linear 0 1\n"
    "zdef 2 linear 0 1\n"
    "tdef 1 linear 00Z01JAN2000 1hr\n"
    "vars 1\n"
    "wspd 2 99 mass-point horizontal wind speed (m s-1)\n"
    "endvars\n";

struct RuntimeFixture {
    TempDir dir;
    std::string d = dir.path.string();
    // Same-shaped artifacts share one pin, so only the swapped and w3d variants need entries in
    // pins.
    std::string sha;                            // the pin of cp.cm1fcp and of every same-shaped artifact
    std::map<std::string, std::string> pins;  // the others'
    RuntimeFixture() {
        const WindField f = small_field();
        sha = publish_test_artifact(dir / "cp.cm1fcp", wind_arrays(f));
        // The history kind makes the checkpoint reader refuse it by its magic.
        publish_test_artifact(dir / "h.cm1fhs", wind_arrays(f), ArtifactKind::history);
        // A symlink to the good checkpoint, refused because the reader accepts only a regular
        // non-symlink file.
        std::filesystem::create_symlink(dir / "cp.cm1fcp", dir / "link.cm1fcp");
        WindField overflow = f;
        // Index (1 x 2 + 1) x 3 + 0 = 9, so words 9 and 10 are the two faces of mass point (1, 1,
        // 0); 3e38 + 3e38 overflows to infinity, and the expected refusal names k=1, j=1, i=0.
        overflow.u[9] = overflow.u[10] = 3e38f;  // u[1][1][0] and u[1][1][1]
        publish_test_artifact(dir / "sum.cm1fcp", wind_arrays(overflow));
        WindField squares = f;  // finite means whose squares add up past the largest float
        // Each mean is 1.5e19, each square 2.25e38, and their sum 4.5e38 exceeds the largest
        // float, so the very first point k=0, j=0, i=0 is refused.
        for (float& u : squares.u) u = 1.5e19f;
        for (float& v : squares.v) v = 1.5e19f;
        publish_test_artifact(dir / "squares.cm1fcp", wind_arrays(squares));
        WindField nan = f;
        // v is stored with ny + 1 = 3 rows of nx = 2, so word 5 is (0 x 3 + 2) x 2 + 1, the face
        // k=0, j=2, i=1 read by mass point j=1, i=1.
        nan.v[5] = nan_value;  // v[0][2][1], the upper face of (0, 1, 1)
        publish_test_artifact(dir / "nan.cm1fcp", wind_arrays(nan));
        std::vector<TestArray> swapped = wind_arrays(f);
        // Swapping gives u3d [2, 3, 2] and v3d [2, 2, 3], a different contract and therefore its
        // own pin.
        std::swap(swapped[0].shape, swapped[1].shape);
        pins["swapped.cm1fcp"] = publish_test_artifact(dir / "swapped.cm1fcp", swapped);
        std::vector<TestArray> w_as_v = wind_arrays(f);
        // A third array on mass points, so naming it as v must fail the y-face shape check.
        w_as_v.push_back({"w3d", {2, 2, 2}, std::vector<std::uint32_t>(8)});
        pins["w.cm1fcp"] = publish_test_artifact(dir / "w.cm1fcp", w_as_v);
    }
    // The pin is looked up by input name and falls back to the shared one; the tail comes after
    // the defaults, so a repeated option overrides them, as the "--nx 10 --nx 12" case expecting
    // nx + 1 = 13 shows.
    std::vector<std::string> args(std::string_view input, std::vector<std::string> tail = {}) const {
        const auto pin = pins.find(std::string(input));
        std::vector<std::string> a = {"--input", d + "/" + std::string(input), "--contract-sha256",
                                      pin == pins.end() ? sha : pin->second,
                                      "--u-name", "u3d", "--v-name", "v3d", "--nx", "2", "--ny", "2", "--nz", "2",
                                      "--output-bin", d + "/w.bin", "--output-ctl", d + "/w.ctl"};
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    }
};

TEST(BroskExport, WritesTheVolumeTheControlFileAndTheSummary) {
    const RuntimeFixture fx;
    const ProgramRun run = run_program(program_path("brosk"), fx.args("cp.cm1fcp"));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "wrote 32 bytes to " + fx.d +
                           "/w.bin (variable wspd, shape [2, 2, 2], volume maximum 10 m s-1, level-0 maximum 1.5 m s-1)\n");
    // Eight floats, 32 bytes: level 0 is 0.5, 1.5, 0, 0 and level 1 is four 10s.
    EXPECT_EQ(read_file_bytes(fx.dir / "w.bin"), f32_le_bytes({0.5f, 1.5f, 0, 0, 10, 10, 10, 10}));
    EXPECT_EQ(read_file_bytes(fx.dir / "w.ctl"), control_2x2x2);
}

TEST(BroskExport, OverwritesExistingOutputsInPlace) {
    const RuntimeFixture fx;
    write_file_bytes(fx.dir / "w.bin", std::string(100, 'x'));
    write_file_bytes(fx.dir / "w.ctl", std::string(1000, 'x'));
    // The hard link shares the volume's inode; seeing the new bytes through it shows the file was
    // truncated and rewritten in place, not replaced, and the longer old contents show the
    // truncation.
    std::filesystem::create_hard_link(fx.dir / "w.bin", fx.dir / "w-link.bin");
    const ProgramRun run = run_program(program_path("brosk"), fx.args("cp.cm1fcp", {"--variable", "Speed2"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file_bytes(fx.dir / "w-link.bin"), f32_le_bytes({0.5f, 1.5f, 0, 0, 10, 10, 10, 10}));
    std::string control = control_2x2x2;
    // Four characters replace "wspd" on the vars line, so the variable name passes straight into
    // the control file.
    control.replace(control.find("wspd 2"), 4, "Speed2");
    EXPECT_EQ(read_file_bytes(fx.dir / "w.ctl"), control);
}

struct RuntimeRefusal {
    std::string_view input;
    std::vector<std::string> tail;
    std::string err;  // {d} the fixture folder, {c} the contract pin
};

const std::string x_face_tail =
    "; averaging a differently staggered array would pair values from two different columns and yield a wind-speed "
    "field displaced by half a grid cell\n";
const std::string y_face_tail =
    "; averaging a differently staggered array would pair values from two different rows and yield a wind-speed "
    "field displaced by half a grid cell\n";
const std::string not_finite_tail =
    " is not finite; rendering it would paint a non-physical plane as if it were model output\n";
// A well-formed 64-digit pin that differs from every published contract digest.
const std::string other_sha(64, 'b');

// Each entry: the input, extra options, and the exact standard error, with {d} and {c} filled in
// by the test.
const std::vector<RuntimeRefusal> runtime_refusals = {
    {"cp.cm1fcp",
     {"--contract-sha256", other_sha},
     "strict CM1 checkpoint decode failed: forecast artifact contract SHA-256 is {c}; independently expected " +
         other_sha + "\n"},
    {"h.cm1fhs", {}, "strict CM1 checkpoint decode failed: {d}/h.cm1fhs magic does not identify a forecast-checkpoint artifact\n"},
    {"link.cm1fcp",
     {},
     "strict CM1 checkpoint decode failed: forecast artifact {d}/link.cm1fcp is not a regular non-symlink file\n"},
    {"missing.cm1fcp",
     {},
     "strict CM1 checkpoint decode failed: cannot inspect forecast artifact {d}/missing.cm1fcp: No such file or "
     "directory (os error 2)\n"},
    {"cp.cm1fcp", {"--u-name", "wind"}, "checkpoint contract declares no array wind\n"},
    {"cp.cm1fcp", {"--v-name", "V3D"}, "checkpoint contract declares no array V3D\n"},
    {"swapped.cm1fcp", {}, "array u3d has shape [2, 3, 2], not the C-grid x-face shape [2, 2, 3]" + x_face_tail},
    {"w.cm1fcp", {"--v-name", "w3d"}, "array w3d has shape [2, 2, 2], not the C-grid y-face shape [2, 3, 2]" + y_face_tail},
    {"cp.cm1fcp", {"--nx", "10", "--nx", "12"}, "array u3d has shape [2, 2, 3], not the C-grid x-face shape [2, 2, 13]" + x_face_tail},
    {"cp.cm1fcp",
     {"--nx", "18446744073709551615"},
     "array u3d has shape [2, 2, 3], not the C-grid x-face shape [2, 2, 18446744073709551616]" + x_face_tail},
    {"cp.cm1fcp", {"--nz", "3"}, "array u3d has shape [2, 2, 3], not the C-grid x-face shape [3, 2, 3]" + x_face_tail},
    {"sum.cm1fcp", {}, "mass-point wind speed at k=1, j=1, i=0" + not_finite_tail},
    {"squares.cm1fcp", {}, "mass-point wind speed at k=0, j=0, i=0" + not_finite_tail},
    {"nan.cm1fcp", {}, "mass-point wind speed at k=0, j=1, i=1" + not_finite_tail},
    {"cp.cm1fcp",
     {"--output-bin", "{d}/none/w.bin"},
     "create {d}/none/w.bin: No such file or directory (os error 2)\n"},
};

// One fixture serves all cases because no refused run may create w.bin or w.ctl in the folder; a
// case that did would also break the cases after it.
TEST(BroskExport, RefusesEachRuntimeFaultWithStatusOneAndNoOutput) {
    const RuntimeFixture fx;
    for (const RuntimeRefusal& r : runtime_refusals) {
        std::vector<std::string> tail = r.tail;
        for (std::string& word : tail) word = expand_fixture_dir(word, fx.d);
        const std::vector<std::string> args = fx.args(r.input, tail);
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramRun run = run_program(program_path("brosk"), args);
        std::string err = expand_fixture_dir(r.err, fx.d);
        // Only the first {c} is replaced, with the shared pin, which is the one that case decodes
        // against.
        if (const std::size_t at = err.find("{c}"); at != std::string::npos) err.replace(at, 3, fx.sha);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
        EXPECT_FALSE(std::filesystem::exists(fx.dir / "w.bin"));
        EXPECT_FALSE(std::filesystem::exists(fx.dir / "w.ctl"));
    }
}

// A control file that cannot be created leaves the volume written, as documented: nothing
// is removed after the fact.
TEST(BroskExport, LeavesTheVolumeWhenTheControlFileCannotBeCreated) {
    // The control file's directory does not exist, so the volume written first is left in place at
    // its full 32 bytes.
    const RuntimeFixture fx;
    const ProgramRun run =
        run_program(program_path("brosk"), fx.args("cp.cm1fcp", {"--output-ctl", fx.d + "/none/w.ctl"}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "create " + fx.d + "/none/w.ctl: No such file or directory (os error 2)\n");
    EXPECT_EQ(read_file_bytes(fx.dir / "w.bin").size(), 32u);
}

}  // namespace
