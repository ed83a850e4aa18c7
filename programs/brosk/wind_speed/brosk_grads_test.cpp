/*
 * Checks the volume and control file that brosk writes against the GrADS program itself. When the
 * grads peer is present, one test has a GrADS script write every level of the variable back out in
 * little-endian, and those bytes must equal the volume file. The other test writes minimal control
 * files by hand, to show that GrADS accepts a variable name with trailing digits but refuses one
 * with a leading digit, the rule brosk's --variable check enforces.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "wind_speed/brosk_test_checkpoint.h"
#include "test_support/test_support.h"

namespace {

// Unequal sizes make a swapped x and y, or a wrong level count, change the bytes GrADS writes
// back.
constexpr std::uint64_t nx = 6, ny = 5, nz = 4;

// The staggered arrays hold nz*ny*(nx+1) = 140 u values and nz*(ny+1)*nx = 144 v values. The
// cycles of 13 and 7 do not line up with the row lengths, so neighbouring planes differ.
WindField ramp_field() {
    WindField f{.nx = nx, .ny = ny, .nz = nz, .u = {}, .v = {}};
    for (std::uint64_t n = 0; n < nz * ny * (nx + 1); ++n) f.u.push_back(static_cast<float>(n % 13) * 0.75f - 4.0f);
    for (std::uint64_t n = 0; n < nz * (ny + 1) * nx; ++n) f.v.push_back(static_cast<float>(n % 7) * 1.25f - 3.0f);
    return f;
}

// GrADS opens the control file, finds the volume through dset and writes every level
// back out little-endian, plane after plane: the bytes must be the volume's.
TEST(BroskGrads, GradsReadsTheVolumeBackThroughTheControlFile) {
    NIMBREL_REQUIRE_PEER("grads");
    const TempDir dir;
    const WindField f = ramp_field();
    const std::string sha = publish_test_artifact(dir / "cp.cm1fcp", wind_arrays(f));
    const ProgramRun run = run_program(
        program_path("brosk"), {"--input", (dir / "cp.cm1fcp").string(), "--contract-sha256", sha, "--u-name", "u3d",
                                "--v-name", "v3d", "--nx", std::to_string(nx), "--ny", std::to_string(ny), "--nz",
                                std::to_string(nz), "--output-bin", (dir / "speed.bin").string(), "--output-ctl",
                                (dir / "speed.ctl").string(), "--variable", "Wspd2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    write_file_bytes(dir / "levels.gs",
                     "'open speed.ctl'\n"
                     "'set gxout fwrite'\n"
                     "'set fwrite -le levels.bin'\n"
                     "'set x 1 " + std::to_string(nx) + "'\n"
                     "'set y 1 " + std::to_string(ny) + "'\n"
                     "k = 1\n"
                     "while (k <= " + std::to_string(nz) + ")\n"
                     "  'set z ' k\n"
                     "  'd wspd2'\n"
                     "  k = k + 1\n"
                     "endwhile\n"
                     "'disable fwrite'\n"
                     "'quit'\n");
    // The script runs in the output directory, so "open speed.ctl" and the relative levels.bin
    // resolve there, and dset reaches speed.bin beside the control file.
    const ProgramRun grads = run_program(find_on_path("grads"), {"-blc", "run levels.gs"}, {}, {}, dir.path);
    ASSERT_EQ(grads.exit_status, 0) << grads.out << grads.err;
    ASSERT_TRUE(std::filesystem::exists(dir / "levels.bin")) << grads.out;
    // The script writes levels 1 to nz in order, each an nx by ny plane, so equality shows the
    // volume is laid out level after level with x fastest.
    EXPECT_EQ(read_file_bytes(dir / "levels.bin"), read_file_bytes(dir / "speed.bin"));
}

// Why a variable must begin with a letter: GrADS refuses the descriptor otherwise.
TEST(BroskGrads, GradsRefusesAVariableNameStartingWithADigit) {
    NIMBREL_REQUIRE_PEER("grads");
    const TempDir dir;
    // Sixteen zero bytes hold one 2 by 2 level of float32, the size the control text below
    // describes.
    write_file_bytes(dir / "speed.bin", std::string(4 * 2 * 2, '\0'));
    // "{}" marks where each candidate name is put into the variable row.
    const std::string control =
        "dset ^speed.bin\noptions little_endian\nundef 9.999e20\ntitle t\nxdef 2 linear 0 1\nydef 2 linear 0 1\n"
        "zdef 1 linear 0 1\ntdef 1 linear 00Z01JAN2000 1hr\nvars 1\n{} 1 99 speed\nendvars\n";
    for (const std::string name : {"wspd2", "2wspd"}) {
        SCOPED_TRACE(name);
        std::string text = control;
        text.replace(text.find("{}"), 2, name);
        write_file_bytes(dir / "speed.ctl", text);
        const ProgramRun grads = run_program(find_on_path("grads"), {"-blc", "open speed.ctl"}, {}, {}, dir.path);
        // The refusal is detected from GrADS's printed text rather than its exit status.
        const bool refused = grads.out.find("Invalid variable record") != std::string::npos;
        EXPECT_EQ(refused, name == "2wspd") << grads.out;
    }
}

}  // namespace
