/*
 * Runs a table of RefusalCase entries through run_program. In each entry's arguments and expected
 * line, {d} is replaced by a fresh TempDir. Standard error must equal that one line exactly, or
 * begin with it and then go on to a usage text. The expected lines are raw strings, so \n in them
 * is a backslash followed by n, the escaped form a program must print in place of a real line
 * break. A few fixture files are written first, so that refusals past a missing-input check can be
 * reached.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export_common/export_cli_test_util.h"
#include "test_support/test_support.h"

// A path or word holding a line feed, given to each program where it ends up in a refusal:
// the refusal still takes one line, and shows that path or word whole in the quoted form.

namespace {

// Fills every SHA-256 argument with a well-formed 64-character digest, so that each expected
// refusal is the one about the path or word.
const std::string sha(64, 'a');

struct RefusalCase {
    std::string_view program;
    std::vector<std::string_view> args;  // "{d}" is the fixture folder
    // Most refusals exit with 2; the brosk decode failure expects 1.
    int status;
    std::string_view line;  // the first line of standard error, without its line feed
    // Set where the program prints its usage after the refusal line, so only the start of standard
    // error is compared exactly.
    bool is_followed_by_usage;
};

// The ravell case with byte 0xFF is a plain string: the invalid byte must appear as the UTF-8
// replacement character after the escaped line feed, and the string's \\n stands for the two
// printed characters.
const std::vector<RefusalCase> cases = {
    {"kestrine",
     {"layout", "{d}/oper\nator.json"},
     2,
     R"(kestrine: I/O error: could not inspect operator manifest "{d}/oper\nator.json": No such file or directory (os error 2))",
     false},
    {"kestrine",
     {"inspect", "{d}/st\nate.cm1fcp", sha, sha, sha},
     2,
     R"(kestrine: cannot inspect forecast artifact "{d}/st\nate.cm1fcp": No such file or directory (os error 2))",
     false},
    {"dorvish",
     {"layout", "{d}/inv\nentory.json"},
     2,
     R"(dorvish: I/O error: could not inspect restart inventory "{d}/inv\nentory.json": No such file or directory (os error 2))",
     false},
    {"dorvish",
     {"restore", "{d}/re\nstart.cm1fcp", "{d}/out", sha, sha, sha},
     2,
     R"(dorvish: cannot inspect forecast artifact "{d}/re\nstart.cm1fcp": No such file or directory (os error 2))",
     false},
    {"ravell",
     {"layout", "{d}/oper\nator.json", sha},
     2,
     R"(ravell: I/O error: could not inspect child operator manifest "{d}/oper\nator.json": No such file or directory (os error 2))",
     false},
    {"ravell",
     {"inspect", "{d}/st\nate", "{d}/pair", sha, sha, sha, sha, sha},
     2,
     R"(ravell: could not inspect child full-state "{d}/st\nate": No such file or directory (os error 2))",
     false},
    {"ravell",
     {"layout", "{d}/a\n\xff.json", sha},
     2,
     "ravell: I/O error: argument 2 is not valid UTF-8: \"{d}/a\\n\xef\xbf\xbd.json\"",
     false},
    {"sarnet",
     {"inspect", "{d}/en\nvelope.cm1szs"},
     2,
     R"(sarnet: could not inspect "{d}/en\nvelope.cm1szs": No such file or directory (os error 2))",
     false},
    {"sarnet",
     {"restore-checkpoint", "{d}/snap\nshot.cm1ckpt"},
     2,
     R"(sarnet: cannot inspect snapshot input "{d}/snap\nshot.cm1ckpt": No such file or directory (os error 2))",
     false},
    {"sarnet",
     {"roundtrip", "{d}/in.cm1szs", "{d}/ex\nists"},
     2,
     R"(sarnet: I/O error: roundtrip output already exists: "{d}/ex\nists")",
     false},
    {"tolvry",
     {"inspect", "{d}/name\nlist.nml"},
     2,
     R"(tolvry: I/O error: could not inspect NAMELIST "{d}/name\nlist.nml": No such file or directory (os error 2))",
     false},
    {"tolvry",
     {"normalize", "{d}/real.nml", "{d}/no\ndir/out.nml"},
     2,
     R"(tolvry: I/O error: CM1 NAMELIST output parent does not exist: "{d}/no\ndir")",
     false},
    {"brosk",
     {"--input", "{d}/check\npoint.cm1fcp", "--contract-sha256", sha, "--u-name", "u", "--v-name", "v", "--nx", "1",
      "--ny", "1", "--nz", "1", "--output-bin", "{d}/w.bin", "--output-ctl", "{d}/w.ctl"},
     1,
     R"(strict CM1 checkpoint decode failed: cannot inspect forecast artifact "{d}/check\npoint.cm1fcp": No such file or directory (os error 2))",
     false},
    {"brosk", {"--in\nput", "x"}, 2, R"(unknown flag "--in\nput")", true},
    {"brosk", {"--in\nput"}, 2, R"("--in\nput" needs a value)", true},
    {"fendrel",
     {"--frame", "{d}/fr\name", "--out", "{d}/o", "--dx", "1", "--dy", "1", "--dz", "1"},
     2,
     R"(kz3-fendrel: cannot read the field table "{d}/fr\name/history-field-table.tsv": No such file or directory (os error 2))",
     false},
    {"fendrel", {"--fra\nme", "x"}, 2, R"(kz3-fendrel: unknown argument "--fra\nme")", false},
    {"pelmor",
     {"{d}/in\nput.f64le", "{d}/o.f32le", "2", "2", "0", "1", "0", "1"},
     2,
     R"(ERROR: inspect "{d}/in\nput.f64le": No such file or directory (os error 2))",
     false},
    {"pelmor",
     {"{d}/in.f64le", "{d}/ex\nists", "2", "2", "0", "1", "0", "1"},
     2,
     R"(ERROR: refusing to replace "{d}/ex\nists")",
     false},
    {"lumvex",
     {"--input", "{d}/his\ntory.ctl", "--format", "grads", "--output", "{d}/o.png", "--product", "scalar", "--field",
      "th", "--nx", "4", "--ny", "3"},
     2,
     R"(lumvex: read GrADS control "{d}/his\ntory.ctl": No such file or directory (os error 2))",
     false},
    {"lumvex",
     {"--input", "{d}/h.nc", "--format", "netcdf", "--decoder", "{d}/qor\nvel", "--output", "{d}/o.png", "--product",
      "scalar", "--field", "th", "--nx", "4", "--ny", "3"},
     2,
     R"(lumvex: Vorn NetCDF decoder does not exist: "{d}/qor\nvel")",
     false},
    {"lumvex", {"--in\nput"}, 2, R"(lumvex: "--in\nput" needs a value)", true},
};

TEST(OneLineRefusals, EveryProgramQuotesAPathOrWordHoldingALineFeed) {
    const TempDir dir;
    // This name holds a real line feed. It is the existing output that sarnet roundtrip and the
    // second pelmor case refuse to replace.
    write_file_bytes(dir / "ex\nists", "x");
    // 32 bytes is exactly 2 x 2 binary64 values, matching pelmor's NX 2 and NY 2.
    write_file_bytes(dir / "in.f64le", std::string(32, '\0'));
    // A minimal namelist for tolvry, so its refusal comes from the missing output parent.
    write_file_bytes(dir / "real.nml", "&param0 /\n");
    // An empty h.nc gives lumvex an existing input, so the refusal is about the missing decoder.
    write_file_bytes(dir / "h.nc", "");
    const std::string d = dir.path.string();
    for (const RefusalCase& c : cases) {
        const std::vector<std::string> args = expand_fixture_args(c.args, d);
        SCOPED_TRACE(std::string(c.program) + " " + testing::PrintToString(args));
        const ProgramRun run = run_program(program_path(c.program), args);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out, "");
        // The expected line gets its folder expanded and one line feed added, since each refusal
        // must end its line.
        const std::string line = expand_fixture_dir(c.line, d) + "\n";
        if (c.is_followed_by_usage) {
            // The usage text goes on after the refusal's own line, as it always does.
            EXPECT_EQ(run.err.substr(0, line.size()), line);
            // The usage search starts after the refusal line, so the word must appear in the text
            // that follows it.
            EXPECT_NE(run.err.find("usage", line.size()), std::string::npos);
        } else {
            // Exact equality proves that standard error holds that line and nothing else.
            EXPECT_EQ(run.err, line);
        }
    }
    // The pelmor and tolvry refusals must create neither the output nor its parent folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.f32le"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no\ndir"));
}

}  // namespace
