/*
 * Checks that brosk refuses output paths that would overwrite its input or each other, or that the
 * control file's dset line could not lead back to. Each refusal must exit 1, write nothing to
 * standard output, and leave the fixture directory and the checkpoint's hash unchanged. A fixture
 * builds a small checkpoint together with hard links, an existing volume, a subdirectory and a
 * symlink to the directory itself. Its args method appends each case's pairs after a complete
 * valid command line, so those pairs replace the defaults. A second test runs three spellings of
 * one directory that must be accepted, each writing the same dset line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wind_speed/brosk_test_checkpoint.h"
#include "export_common/export_cli_test_util.h"
#include "test_support/test_support.h"

namespace {

// Output paths that would destroy what the run reads or writes, or that "dset ^{name}"
// would not lead back from: refused before the checkpoint is read and before any output
// is opened. Paths in {d}; runs start in {d}, so relative paths name files there too.
struct OutputFault {
    // Label for the scoped trace.
    std::string_view what;
    // Flag/value pairs appended after the defaults; since a later pair wins, they override the
    // default paths.
    std::vector<std::string> tail;
    // Expected standard error, with {d} expanded to the fixture directory before comparison.
    std::string err;
};

// These message tails are shared by several cases, so each case only spells out the quoted paths
// that lead its message.
const std::string same_file = " name the same file; the control file would replace the volume it describes\n";
const std::string is_input = "; opening it for writing would truncate the checkpoint this run reads\n";
const std::string two_dirs =
    "; the control file's dset line would name a file beside the control file, not the volume\n";
const std::string not_utf8 =
    " ends in a name that is not UTF-8; the control file's dset line would carry it with U+FFFD in place of its "
    "invalid bytes and name another file\n";
const std::string blank =
    " ends in a name holding white space or a control character; GrADS and the renderer take the dset line's second "
    "word, which would not name the volume\n";

// The order of checks in the program decides which message a case gets. Outputs naming each other
// come first, then an output over the input, then the directory, encoding and blank checks on the
// volume's final name. Both the existing old.bin/./old.bin case and the hard-link case are caught
// by device and inode. The new x/./x case is caught by the same directory and the same final name.
const std::vector<OutputFault> output_faults = {
    {"one new path for both",
     {"--output-bin", "{d}/x", "--output-ctl", "{d}/x"},
     "--output-bin \"{d}/x\" and --output-ctl \"{d}/x\"" + same_file},
    {"x against ./x, new", {"--output-bin", "x", "--output-ctl", "./x"}, "--output-bin \"x\" and --output-ctl \"./x\"" + same_file},
    {"x against ./x, existing",
     {"--output-bin", "old.bin", "--output-ctl", "./old.bin"},
     "--output-bin \"old.bin\" and --output-ctl \"./old.bin\"" + same_file},
    {"a hard link to the volume",
     {"--output-bin", "{d}/old.bin", "--output-ctl", "{d}/old-link.bin"},
     "--output-bin \"{d}/old.bin\" and --output-ctl \"{d}/old-link.bin\"" + same_file},
    {"volume over the input",
     {"--output-bin", "{d}/cp.cm1fcp"},
     "--output-bin \"{d}/cp.cm1fcp\" names the input checkpoint \"{d}/cp.cm1fcp\"" + is_input},
    {"control file over the input",
     {"--output-ctl", "{d}/cp.cm1fcp"},
     "--output-ctl \"{d}/cp.cm1fcp\" names the input checkpoint \"{d}/cp.cm1fcp\"" + is_input},
    {"volume over a hard link to the input",
     {"--output-bin", "{d}/cp-hard.cm1fcp"},
     "--output-bin \"{d}/cp-hard.cm1fcp\" names the input checkpoint \"{d}/cp.cm1fcp\"" + is_input},
    {"control file as ./input",
     {"--input", "cp.cm1fcp", "--output-ctl", "./cp.cm1fcp"},
     "--output-ctl \"./cp.cm1fcp\" names the input checkpoint \"cp.cm1fcp\"" + is_input},
    {"outputs in two directories",
     {"--output-bin", "{d}/sub/w.bin"},
     "--output-bin \"{d}/sub/w.bin\" is not in the directory of --output-ctl \"{d}/w.ctl\"" + two_dirs},
    {"control file in another directory",
     {"--output-ctl", "sub/w.ctl", "--output-bin", "w.bin"},
     "--output-bin \"w.bin\" is not in the directory of --output-ctl \"sub/w.ctl\"" + two_dirs},
    {"a blank", {"--output-bin", "{d}/w b.bin"}, "--output-bin \"{d}/w b.bin\"" + blank},
    {"a line feed", {"--output-bin", "{d}/w\nb.bin"}, "--output-bin \"{d}/w\\nb.bin\"" + blank},
    {"a tab", {"--output-bin", "{d}/w\tb.bin"}, "--output-bin \"{d}/w\\tb.bin\"" + blank},
    {"a no-break space", {"--output-bin", "{d}/w\xc2\xa0" "b.bin"}, "--output-bin \"{d}/w\xc2\xa0" "b.bin\"" + blank},
    {"a control character", {"--output-bin", "{d}/w\x01.bin"}, "--output-bin \"{d}/w\\u{1}.bin\"" + blank},
    {"invalid UTF-8", {"--output-bin", "{d}/w\xff.bin"}, "--output-bin \"{d}/w\xef\xbf\xbd.bin\"" + not_utf8},
};

// Every run and every snapshot shares this directory, so faults can name files relative to it.
struct FaultFixture {
    TempDir dir;
    std::string d = dir.path.string();
    std::string sha;
    FaultFixture() {
        // For nx 2, ny 1, nz 1, u holds nz*ny*(nx+1) = 3 values and v holds nz*(ny+1)*nx = 4,
        // matching the staggered shapes the checkpoint carries.
        WindField f{.nx = 2, .ny = 1, .nz = 1, .u = {1, 2, 3}, .v = {4, 5, 6, 7}};
        // The returned hash is passed as --contract-sha256, so the argument stage accepts each run
        // and only the output checks can refuse it.
        sha = publish_test_artifact(dir / "cp.cm1fcp", wind_arrays(f));
        // A second name for the checkpoint's inode; an output written to it would truncate the
        // input, although the two path strings differ.
        std::filesystem::create_hard_link(dir / "cp.cm1fcp", dir / "cp-hard.cm1fcp");
        write_file_bytes(dir / "old.bin", "old volume");
        std::filesystem::create_hard_link(dir / "old.bin", dir / "old-link.bin");
        std::filesystem::create_directory(dir / "sub");
        // "alias" leads back to the fixture directory, so "{d}/alias/w.bin" is a different
        // spelling of "{d}/w.bin" for the accepted cases.
        std::filesystem::create_directory_symlink(".", dir / "alias");
    }
    // The default outputs are "{d}/w.bin" and "{d}/w.ctl", which pass every check, so the outcome
    // of a run depends only on its tail.
    std::vector<std::string> args(const std::vector<std::string>& tail) const {
        std::vector<std::string> a = {"--input", d + "/cp.cm1fcp", "--contract-sha256", sha, "--u-name", "u3d",
                                      "--v-name", "v3d", "--nx", "2", "--ny", "1", "--nz", "1",
                                      "--output-bin", d + "/w.bin", "--output-ctl", d + "/w.ctl"};
        // Expanding {d} lets one table hold both absolute and relative paths.
        for (const std::string& word : tail) a.push_back(expand_fixture_dir(word, d));
        return a;
    }
};

TEST(BroskOutputs, RefusesOutputsThatWouldDestroyOrMissTheirTarget) {
    const FaultFixture fx;
    const std::string input_sha = sha256_of(fx.dir / "cp.cm1fcp");
    // Taken once before the loop, so a stray file created by any case shows up at that case's
    // comparison.
    const std::string before = folder_snapshot(fx.dir.path);
    for (const OutputFault& f : output_faults) {
        SCOPED_TRACE(f.what);
        // The last argument is the working directory, so relative paths such as "x" and
        // "sub/w.ctl" resolve inside the fixture.
        const ProgramRun run = run_program(program_path("brosk"), fx.args(f.tail), {}, {}, fx.dir.path);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, expand_fixture_dir(f.err, fx.d));
        EXPECT_EQ(folder_snapshot(fx.dir.path), before);
    }
    // A refused run must not even truncate the input; its bytes must hash the same as before.
    EXPECT_EQ(sha256_of(fx.dir / "cp.cm1fcp"), input_sha);
}

// Other spellings of one directory are one directory: the control file still finds the
// volume, and its dset line is the one every accepted run writes.
TEST(BroskOutputs, AcceptsOneDirectoryUnderTwoSpellings) {
    const FaultFixture fx;
    const std::vector<std::vector<std::string>> accepted = {
        {"--output-bin", "{d}/alias/w.bin"},
        {"--output-bin", "w.bin", "--output-ctl", "./w.ctl"},
        {"--output-bin", "{d}/sub/../w.bin"},
    };
    for (const std::vector<std::string>& tail : accepted) {
        SCOPED_TRACE(testing::PrintToString(tail));
        const ProgramRun run = run_program(program_path("brosk"), fx.args(tail), {}, {}, fx.dir.path);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The first twelve bytes are exactly "dset ^w.bin" and its line end, so each spelling must
        // reduce to the bare final name.
        EXPECT_EQ(read_file_bytes(fx.dir / "w.ctl").substr(0, 12), "dset ^w.bin\n");
        // Two mass points, nx 2 by ny 1 by nz 1, at four bytes each make 8 bytes.
        EXPECT_EQ(read_file_bytes(fx.dir / "w.bin").size(), 8u);
        // The outputs are removed, so the next spelling has to create them again rather than find
        // them left over.
        std::filesystem::remove(fx.dir / "w.bin");
        std::filesystem::remove(fx.dir / "w.ctl");
    }
}

}  // namespace
