/*
 * Runs the built lumvex program over a table of command lines and compares its exit status,
 * standard output and standard error exactly. It then calls the parser directly to see which
 * values keep their bytes and which are cleaned. Last, it checks that an oversized control file is
 * refused by its size. The runs use a directory with no h.ctl in it, so a command line that clears
 * every check ends at the refusal to read that file, and that refusal stands for a parse that
 * succeeded.
 */
#include "lumvex_cli/lumvex_cli.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support/test_support.h"

namespace {

// Copied into a std::string so that expected outputs can append the line feed the program prints
// after the usage text.
const std::string usage = std::string(lumvex_usage_text());
// This is where a grads_line run stops once every check has passed: the control file is looked up
// in the run's directory and is not there. The status is still 2.
const std::string no_control = "lumvex: read GrADS control h.ctl: No such file or directory (os error 2)\n";

// A command line that passes every check; the run then stops at the missing control file.
std::vector<std::string> grads_line(std::vector<std::string> extra = {}) {
    // grads is the only format here that needs neither --decoder nor --contract-sha256. Extra
    // arguments go after these, so a repeated --nx, --product or --format replaces the earlier
    // value. A repeated --field adds to the list, and the th here counts as the first field.
    std::vector<std::string> args{"--input", "h.ctl",   "--format", "grads", "--output", "o.png", "--product",
                                  "scalar",  "--field", "th",       "--nx",  "4",        "--ny",  "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

struct CliCase {
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// Seven lines joined by line feeds, with none after the last; the program adds that line feed when
// it prints.
TEST(LumvexCli, UsageTextIsExact) {
    EXPECT_EQ(usage,
              "usage: lumvex --input HISTORY --format netcdf|grads|cm1fhs|cm1fcp [--decoder QORVEL] "
              "[--contract-sha256 SHA256] --output IMAGE.png --product PRODUCT --field NAME [--field NAME ...] --nx N "
              "--ny N [--nz N] [--record N] [--level K] [--label TEXT] [--valid-seconds S]\n\n"
              "products: reflectivity | reflectivity-level | updraft | vorticity | cold-pool | scalar | supercell | "
              "vortex-composite | storm-fusion\n"
              "| updraft-helicity | swath-wind | swath-vorticity | swath-pressure | swath-helicity\n"
              "reflectivity is the column maximum (CM1 calccref, misclibs.F:2259-2292); reflectivity-level is "
              "--level K of the same volume; both are painted with the standard NWS dBZ scale\n"
              "supercell, vortex-composite, and storm-fusion require fields in this order: reflectivity, vertical "
              "velocity, vertical vorticity\n"
              "the updraft-helicity and swath-* products take one CM1 output_* surface field (uh, sws, svs, sps, shs) "
              "published with --nz 1 --level 0");
}

// Only unknown arguments and options with no value carry the usage text; the whole-line checks do
// not. --valid-seconds refuses inf, an overflow such as 1e999, and negatives, but accepts -0.
// Field counts are checked before product names, so an unknown product such as radar is first held
// to one field.
TEST(LumvexCli, ProgramAnswersEachCommandLine) {
    // A lowercase 64-digit digest. netcdf, the default format, still needs --decoder. cm1fhs and
    // cm1fcp need the digest and refuse --decoder. Every other format refuses the digest, and
    // grads runs on with a --decoder.
    const std::string sha(64, 'a');
    // This differs from sha only in its last character, so the lowercase check alone refuses it.
    const std::string upper_sha = std::string(63, 'a') + "A";
    // -h or --help answers with the usage as soon as it is read, but a bad value read before it
    // still refuses, and --help given as a value is only a path. Missing options are named in the
    // order input, output, product, nx, ny. Integers take a leading plus and values up to
    // 18446744073709551615, and refuse one more. --level must be below --nz. Option and product
    // names are case-sensitive, while --format is not.
    const std::vector<CliCase> cases = {
        {{}, 2, "", "lumvex: missing --input\n"},
        {{"--help"}, 0, usage + "\n", ""},
        {{"-h", "--nx"}, 0, usage + "\n", ""},
        {{"--nx", "5", "--help"}, 0, usage + "\n", ""},
        {{"--nx", "x", "--help"}, 2, "", "lumvex: --nx needs a non-negative integer\n"},
        {{"--input", "a", "--abi"}, 0, "nimbrel-lumvex/v1\n", ""},
        {{"--input", "--help"}, 2, "", "lumvex: missing --output\n"},  // --help is the input path there
        {grads_line({"--field"}), 2, "", "lumvex: --field needs a value\n" + usage + "\n"},
        {{"--Input", "a"}, 2, "", "lumvex: unknown argument \"--Input\"\n" + usage + "\n"},
        {{"--in\xffput", "a"}, 2, "", "lumvex: unknown argument \"--in\xef\xbf\xbdput\"\n" + usage + "\n"},
        {{"--input", "a", "--output", "b"}, 2, "", "lumvex: missing --product\n"},
        {{"--input", "a", "--output", "b", "--product", "p"}, 2, "", "lumvex: missing --nx\n"},
        {{"--input", "a", "--output", "b", "--product", "p", "--nx", "1"}, 2, "", "lumvex: missing --ny\n"},
        {grads_line({"--nz", "0"}), 2, "", "lumvex: --nx/--ny/--nz must each be at least 1\n"},
        {grads_line({"--nx", "0"}), 2, "", "lumvex: --nx/--ny/--nz must each be at least 1\n"},
        {grads_line({"--nx", "+7"}), 2, "", no_control},
        {grads_line({"--nx", "18446744073709551615"}), 2, "", no_control},
        {grads_line({"--nx", "18446744073709551616"}), 2, "", "lumvex: --nx needs a non-negative integer\n"},
        {grads_line({"--record", "-1"}), 2, "", "lumvex: --record needs a non-negative integer\n"},
        {grads_line({"--level", ""}), 2, "", "lumvex: --level needs a non-negative integer\n"},
        {grads_line({"--nz", "3", "--level", "3"}), 2, "", "lumvex: --level 3 is outside nz=3\n"},
        {grads_line({"--valid-seconds", "inf"}), 2, "", "lumvex: --valid-seconds needs a finite non-negative number\n"},
        {grads_line({"--valid-seconds", "-1"}), 2, "", "lumvex: --valid-seconds needs a finite non-negative number\n"},
        {grads_line({"--valid-seconds", "1e999"}), 2, "",
         "lumvex: --valid-seconds needs a finite non-negative number\n"},
        {grads_line({"--valid-seconds", "abc"}), 2, "", "lumvex: --valid-seconds needs a finite number\n"},
        {grads_line({"--valid-seconds", "-0"}), 2, "", no_control},
        {grads_line({"--format", "GrAdS", "--decoder", "q"}), 2, "", no_control},
        {grads_line({"--format", "NETCDF"}), 2, "", "lumvex: --format netcdf requires --decoder QORVEL\n"},
        {grads_line({"--format", "NETCDF", "--decoder", "q"}), 2, "",
         "lumvex: history does not exist: h.ctl\n"},
        {{"--input", "a", "--output", "b", "--product", "scalar", "--field", "f", "--nx", "1", "--ny", "1"},
         2,
         "",
         "lumvex: --format netcdf requires --decoder QORVEL\n"},
        {grads_line({"--format", "netcdf", "--decoder", "q", "--contract-sha256", sha}), 2, "",
         "lumvex: --contract-sha256 is accepted only with --format cm1fhs or cm1fcp\n"},
        {grads_line({"--contract-sha256", sha}), 2, "",
         "lumvex: --contract-sha256 is accepted only with --format cm1fhs or cm1fcp\n"},
        {grads_line({"--format", "cm1fhs", "--decoder", "q"}), 2, "",
         "lumvex: --format cm1fhs/cm1fcp reads Vorn state directly and refuses --decoder\n"},
        {grads_line({"--format", "cm1fcp"}), 2, "",
         "lumvex: --format cm1fhs/cm1fcp requires an independently sourced --contract-sha256\n"},
        {grads_line({"--format", "cm1fcp", "--contract-sha256", upper_sha}), 2, "",
         "lumvex: --contract-sha256 must be 64 lowercase hexadecimal characters\n"},
        {grads_line({"--format", "Zarr\t"}), 2, "",
         "lumvex: unknown --format \"zarr\\t\"; expected netcdf, grads, cm1fhs, or cm1fcp\n"},
        {grads_line({"--product", "supercell"}), 2, "",
         "lumvex: product \"supercell\" needs exactly 3 --field value(s), got 1\n"},
        {grads_line({"--product", "radar", "--field", "w"}), 2, "",
         "lumvex: product \"radar\" needs exactly 1 --field value(s), got 2\n"},
        {grads_line({"--product", "Scalar"}), 2, "", "lumvex: unknown product \"Scalar\"\n"},
        {grads_line({"--product", "lfc"}), 2, "", no_control},
        {grads_line({"--product", "storm-fusion", "--field", "w", "--field", "z"}), 2, "", no_control},
    };
    // One directory is the working directory of every run, so the relative h.ctl and o.png resolve
    // inside it.
    const TempDir dir;
    for (const CliCase& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += a + " ";
        // The arguments are joined so that a failing expectation names its command line.
        SCOPED_TRACE(trace);
        const ProgramRun run = run_program(program_path("lumvex"), c.args, {}, {}, dir.path);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// Both paths keep their invalid bytes, while the label has its byte replaced by U+FFFD. The second
// --product replaces the first, yet all three --field values stay in order across it. --format is
// lowercased, --record 04 reads as 4, and nz and level keep their defaults of 1 and 0.
TEST(LumvexCli, KeepsValuesAsGiven) {
    const std::vector<std::string_view> args{"--input",
                                             "in\xff.ctl",
                                             "--output",
                                             "out/\xfe.png",
                                             "--product",
                                             "scalar",
                                             "--field",
                                             "b",
                                             "--field",
                                             "a",
                                             "--product",
                                             "supercell",
                                             "--field",
                                             "c",
                                             "--nx",
                                             "2",
                                             "--ny",
                                             "3",
                                             "--format",
                                             "GRADS",
                                             "--label",
                                             "Run \xff",
                                             "--record",
                                             "04",
                                             "--valid-seconds",
                                             "-0"};
    const Result<LumvexCommand> parsed = parse_lumvex_args(args);
    // On a refusal the test stops here and prints it, before parsed is dereferenced.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const LumvexOptions& o = parsed->options;
    EXPECT_EQ(o.input, "in\xff.ctl");
    EXPECT_EQ(o.output, "out/\xfe.png");
    EXPECT_EQ(o.product, "supercell");
    EXPECT_EQ(o.fields, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(o.format, "grads");
    EXPECT_EQ(o.label, "Run \xef\xbf\xbd");
    EXPECT_EQ(o.record, 4u);
    EXPECT_EQ(o.nz, 1u);
    EXPECT_EQ(o.level, 0u);
    ASSERT_TRUE(o.valid_seconds.has_value());
    // -0 compares equal to 0, so only signbit shows that the sign was kept.
    EXPECT_TRUE(*o.valid_seconds == 0 && std::signbit(*o.valid_seconds));
}

// A control file over the cap is refused by the size its descriptor reports, in one line,
// before any of it is read: 20 GB of holes would otherwise be read whole into memory.
TEST(LumvexCli, RefusesAControlFileOverTheCapWithoutReadingIt) {
    const TempDir dir;
    write_file_bytes(dir / "h.ctl", "");
    // Extends the empty file to 20 << 30 = 21474836480 bytes. The refusal compares that size with
    // the limit of 16777216, which is 1 << 24.
    std::filesystem::resize_file(dir / "h.ctl", std::uint64_t{20} << 30);
    const ProgramRun run = run_program(program_path("lumvex"), grads_line(), {}, {}, dir.path);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "lumvex: read GrADS control h.ctl: file has 21474836480 bytes; the limit is 16777216\n");
}

}  // namespace
