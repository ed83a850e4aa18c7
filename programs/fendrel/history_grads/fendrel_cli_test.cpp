/*
 * Runs the built fendrel program as a child process and checks its exit status, standard output
 * and standard error. A table of command lines walks the argument checks in the order the program
 * applies them. Two further tests probe the field-table size cap and a host with limited address
 * space. Every case expects either status 0 with output ending in a line feed, or status 2 with
 * empty standard output and exactly one refusal line on standard error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "export_common/export_cli_test_util.h"
#include "history_grads/fendrel_table.h"
#include "history_grads/fendrel_test_frame.h"

namespace {

// Each expected standard error is the program-name prefix, the message and a line feed.
constexpr std::string_view usage =
    "kz3-fendrel: usage: --frame FRAME_DIR --out OUT_DIR --dx M --dy M --dz M [--prefix NAME]\n";
constexpr std::string_view spacing =
    "kz3-fendrel: --dx, --dy and --dz are required and must be positive: the GrADS descriptor's xdef/ydef/zdef are "
    "physical coordinates, and a descriptor written with a guessed spacing would place every field on a grid the "
    "run never used\n";

struct CliCase {
    // The command-line words; '{d}' here is also replaced by the fixture folder before the run.
    std::vector<std::string_view> args;
    int status;
    std::string_view out_part;  // a piece of standard output on success
    std::string_view err;       // "{d}" stands for the fixture folder
};

// --abi wins even as the value of --frame and beside a non-UTF-8 word. '--dx 50 ... --dx abc'
// fails on spacing because the last value replaces the first. A trailing --frame clears the path
// and gives usage, while a trailing --prefix keeps 'keep'. An empty --out writes cm1out_s.* into
// the working folder, which the final check looks for. The bad UTF-8 byte shows as the replacement
// character in the message.
const CliCase cli_cases[] = {
    {{}, 2, "", usage},
    {{"--frame", "--abi"}, 0, "nimbrel-cm1-fendrel/v1\n", ""},
    {{"--frame", "f\xff", "--abi"}, 0, "nimbrel-cm1-fendrel/v1\n", ""},
    {{"--help"}, 2, "", "kz3-fendrel: unknown argument --help\n"},
    {{"--frame", "f", "-h", "x"}, 2, "", "kz3-fendrel: unknown argument -h\n"},
    {{"--out", "o", "--dx", "1", "--dy", "1", "--dz", "1"}, 2, "", usage},
    {{"--frame", "{d}/frame", "--out", "o", "--dx", "1", "--dy", "1", "--dz", "0"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "1", "--dy", "1", "--dz", "1", "--frame"}, 2, "", usage},
    {{"--frame", "f", "--out", "o", "--dx", "nan", "--dy", "1", "--dz", "1"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "inf", "--dy", "1", "--dz", "1"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "1e400", "--dy", "1", "--dz", "1"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "1e-400", "--dy", "1", "--dz", "1"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", " 5", "--dy", "1", "--dz", "1"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "0x10", "--dy", "1", "--dz", "1"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "50", "--dy", "1", "--dz", "1", "--dx", "abc"}, 2, "", spacing},
    {{"--frame", "f", "--out", "o", "--dx", "1", "--dy", "1", "--dz"}, 2, "", spacing},
    {{"--frame", "f\xff", "--out", "o"},
     2,
     "",
     "kz3-fendrel: argument \"f\xef\xbf\xbd\" is not valid UTF-8; fendrel takes text arguments only\n"},
    {{"--frame", "{d}/none", "--out", "{d}/o", "--dx", "1", "--dy", "1", "--dz", "1"},
     2,
     "",
     "kz3-fendrel: cannot read the field table {d}/none/history-field-table.tsv: No such file or directory (os error "
     "2)\n"},
    {{"--frame", "{d}/frame", "--out", "{d}/frame/arena.bin", "--dx", "1", "--dy", "1", "--dz", "1"},
     2,
     "",
     "kz3-fendrel: cannot create {d}/frame/arena.bin: File exists (os error 17)\n"},
    {{"--frame", "{d}/frame", "--out", "{d}/o1", "--dx", "5e1", "--dy", "+.5", "--dz", "12.5", "--prefix", "keep",
      "--prefix"},
     0,
     ",\"dx_m\":50,\"dy_m\":0.5,\"dz_m\":12.5,\"files\":[{\"grid\":\"s\",\"data\":\"{d}/o1/keep_s.dat\"",
     ""},
    {{"--frame", "{d}/frame", "--out", "", "--dx", "1", "--dy", "1", "--dz", "1"},
     0,
     "\"data\":\"cm1out_s.dat\",\"descriptor\":\"cm1out_s.ctl\"",
     ""},
};

// Every run starts in its own cwd folder, so the empty --out case writes there and not into the
// test's own directory.
TEST(FendrelProgram, AnswersEachCommandLineWithOneLineAndItsStatus) {
    const TempDir dir;
    // A frame with one carrier is enough for the cases that succeed.
    write_test_frame(dir / "frame", {{"prs", "p", "Pa", "mass", {1, 1, 2}}});
    std::filesystem::create_directory(dir / "cwd");
    const std::string d = dir.path.string();
    for (const CliCase& c : cli_cases) {
        const std::vector<std::string> args = expand_fixture_args(c.args, d);
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramRun run = run_program(program_path("fendrel"), args, {}, {}, dir / "cwd");
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, expand_fixture_dir(c.err, d));
        // A refusal must print nothing on standard output.
        if (c.status != 0) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_NE(run.out.find(expand_fixture_dir(c.out_part, d)), std::string::npos) << run.out;
            EXPECT_EQ(run.out.back(), '\n');
        }
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "cwd" / "cm1out_s.ctl"));
}

// A table over the cap is refused by the size its descriptor reports, before any of it
// is read: 20 GB of holes would otherwise be read whole into memory.
TEST(FendrelProgram, RefusesATableOverTheCapWithoutReadingIt) {
    const TempDir dir;
    // 20 << 30 is 21474836480 bytes; the second case is one byte over the 16777216-byte cap.
    const struct {
        std::uint64_t nbytes;
        std::string_view err;
    } cases[] = {
        {std::uint64_t{20} << 30, "file has 21474836480 bytes; the limit is 16777216"},
        {field_table_max_nbytes + 1, "file has 16777217 bytes; the limit is 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nbytes);
        std::filesystem::remove_all(dir / "frame");
        std::filesystem::create_directory(dir / "frame");
        const std::filesystem::path table = dir / "frame" / std::string(field_table_name);
        write_file_bytes(table, "");
        // Growing the empty file sets the size its descriptor reports without the test writing
        // that many bytes.
        std::filesystem::resize_file(table, c.nbytes);
        const ProgramRun run =
            run_program(program_path("fendrel"), {"--frame", (dir / "frame").string(), "--out", (dir / "out").string(),
                                                  "--dx", "1", "--dy", "1", "--dz", "1"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "kz3-fendrel: cannot read the field table " + table.string() + ": " + std::string(c.err) + "\n");
    }
}

// A table just under the cap, of rows as short as a row can be, needs some 200 MB once
// parsed: under a smaller address-space limit the failed allocation is one refusal line,
// not an abort.
TEST(FendrelProgram, RefusesAnAllocationTheHostDoesNotGiveInOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than these limits allow";
#endif
    const TempDir dir;
    std::filesystem::create_directory(dir / "frame");
    // The row is 17 bytes, so the loop writes 16777216 / 17 = 986895 rows, 16777215 bytes, one
    // byte under the cap.
    const std::string row = "a\tb\tc\td\t1\tf4\tx\t0\n";
    std::string table;
    for (std::uint64_t n = 0; n < field_table_max_nbytes / row.size(); ++n)
        table += row;
    write_file_bytes(dir / "frame" / std::string(field_table_name), table);
    // ulimit -v counts KiB: 64 * 1024 = 65536 KiB is 64 MiB, then 128 MiB of address space.
    for (const int mib : {64, 128}) {
        SCOPED_TRACE(mib);
        // The shell sets the limit and then execs fendrel with the remaining words as its
        // arguments, so the limit applies to fendrel itself.
        const ProgramRun run =
            run_program("/bin/sh", {"-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$@\"", "sh",
                                    program_path("fendrel").string(), "--frame", (dir / "frame").string(), "--out",
                                    (dir / "out").string(), "--dx", "1", "--dy", "1", "--dz", "1"});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kz3-fendrel: this host did not give back the memory the run needs\n");
        // The allocation fails before the output directory is made.
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
}

}  // namespace
