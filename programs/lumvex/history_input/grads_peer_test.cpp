// Real GrADS and cdo read the same control and data files; the values they print are the
// ones the loader must return. (Both need undef and zdef lines, which lumvex ignores.)
#include <gtest/gtest.h>

#include <sstream>

#include "history_input/grads_field.h"
#include "history_input/grads_test_fixture.h"

namespace {

// Each fixture names the variable, its depth nz and a zero-based record; the peers number times
// from one.
struct PeerFixture {
    std::string_view name;
    std::string control;
    bool big_endian_data;
    std::string field;
    std::uint64_t nz, record;
};

// The peers need undef, zdef and a full tdef. These lines give five levels and two hourly times,
// and the vars block matches the example's.
const std::string peer_tail =
    "undef -9.99e33\nzdef 5 levels 1 2 3 4 5\ntdef 2 linear 00z01jan2000 1hr\nvars 2\nu 0 99 wind\nw 5 0 w\nendvars\n";

// The fixtures cover both variables and both byte orders, with keywords in mixed case and with
// comment lines.
const PeerFixture peer_fixtures[] = {
    {"example", std::string(example_control) + "undef -9.99e33\nzdef 5 levels 1 2 3 4 5\n", false, "w", 5, 1},
    {"surface field", std::string(example_control) + "undef -9.99e33\nzdef 5 levels 1 2 3 4 5\n", false, "u", 1, 0},
    {"keyword case and comments",
     "* made by hand\nDsEt ^data.bin\n\n* grid\nXDEF 4 linear 0 1\nydef 3 LINEAR 0 1\n" + peer_tail, false, "W", 5, 0},
    {"big_endian", "dset ^data.bin\noptions big_endian\nxdef 4 linear 0 1\nydef 3 linear 0 1\n" + peer_tail, true, "w",
     5, 1},
    {"byteswapped", "dset ^data.bin\nOPTIONS BYTESWAPPED\nxdef 4 linear 0 1\nydef 3 linear 0 1\n" + peer_tail, true,
     "w", 5, 0},
    {"little_endian", "dset ^data.bin\noptions little_endian\nxdef 4 linear 0 1\nydef 3 linear 0 1\n" + peer_tail,
     false, "u", 1, 1},
};

// The loader's values as a plain list, to compare with what the peers print.
std::vector<double> loader_values(const std::filesystem::path& dir, const PeerFixture& f) {
    const Result<GradsFieldSource> source = open_grads_field(example_options((dir / "h.ctl").string(), f.nz), f.field);
    // When a step fails, the expectation records it and an empty list comes back, so the
    // comparison fails without touching a missing value.
    EXPECT_TRUE(source.has_value()) << source.error();
    if (!source) return {};
    const Result<FieldVolume> values = read_grads_record(*source, f.record);
    EXPECT_TRUE(values.has_value()) << values.error();
    if (!values) return {};
    return std::vector<double>(values->begin(), values->end());
}

std::vector<double> numbers_in(std::string_view text) {
    std::vector<double> values;
    std::istringstream in{std::string(text)};
    // std::stod throws on a word that is not a number, which fails the test.
    for (std::string word; in >> word;)
        values.push_back(std::stod(word));
    return values;
}

// Every "Printing Grid" block of a GrADS batch run, its values in print order.
std::vector<double> grads_printed_values(const std::string& out) {
    std::vector<double> values;
    for (std::size_t at = out.find("Printing Grid"); at != std::string::npos; at = out.find("Printing Grid", at + 1)) {
        // A block runs from the line after its heading to the first blank line; if no blank line
        // follows, substr takes the rest of the output.
        const std::size_t from = out.find('\n', at) + 1;
        const std::size_t to = out.find("\n\n", from);
        const std::vector<double> block = numbers_in(out.substr(from, to - from));
        values.insert(values.end(), block.begin(), block.end());
    }
    return values;
}

TEST(GradsPeers, GradsPrintsTheValuesTheLoaderReturns) {
    NIMBREL_REQUIRE_PEER("grads");
    for (const PeerFixture& f : peer_fixtures) {
        SCOPED_TRACE(f.name);
        const TempDir dir;
        write_example(dir.path, f.control, 576, f.big_endian_data);
        // %.9g prints the example's values, n + 0.25 for small n, digit for digit, so they can
        // compare exactly equal to the loader's doubles.
        std::string script = "function main(args)\n'open h.ctl'\n'set gxout print'\n'set prnopts %.9g 12 1'\n";
        // set t is one-based, hence record + 1. Each level k is displayed in turn, so the printed
        // planes come in the loader's order.
        script += "'set t " + std::to_string(f.record + 1) + "'\n";
        for (std::uint64_t k = 1; k <= f.nz; ++k)
            script += "'set z " + std::to_string(k) + "'\n'd " + f.field + "'\nsay result\n";
        write_file_bytes(dir / "print.gs", script + "'quit'\n");
        const ProgramRun run = run_program(find_on_path("grads"), {"-blc", "run print.gs"}, {}, {}, dir.path);
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(grads_printed_values(run.out), loader_values(dir.path, f)) << run.out;
    }
}

TEST(GradsPeers, CdoImportsTheSameValues) {
    NIMBREL_REQUIRE_PEER("cdo");
    for (const PeerFixture& f : peer_fixtures) {
        SCOPED_TRACE(f.name);
        const TempDir dir;
        write_example(dir.path, f.control, 576, f.big_endian_data);
        const std::string cdo = find_on_path("cdo");
        const ProgramRun imported =
            run_program(cdo, {"-s", "-f", "nc", "import_binary", "h.ctl", "h.nc"}, {}, {}, dir.path);
        ASSERT_EQ(imported.exit_status, 0) << imported.out << imported.err;
        // The control declares u and w in lower case, so the "W" fixture's name is lowered before
        // selname.
        std::string name = f.field;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // seltimestep is one-based, and outputf with one value per line yields a plain list of
        // numbers.
        const ProgramRun printed = run_program(
            cdo, {"-s", "outputf,%.9g,1", "-seltimestep," + std::to_string(f.record + 1), "-selname," + name, "h.nc"},
            {}, {}, dir.path);
        ASSERT_EQ(printed.exit_status, 0) << printed.err;
        EXPECT_EQ(numbers_in(printed.out), loader_values(dir.path, f));
    }
}

// GrADS writes the big-endian file itself: `set fwrite -be` puts u of both times on disk.
TEST(GradsPeers, ReadsBigEndianDataWrittenByGrads) {
    NIMBREL_REQUIRE_PEER("grads");
    const TempDir dir;
    write_example(dir.path, std::string(example_control) + "undef -9.99e33\nzdef 5 levels 1 2 3 4 5\n", 576);
    write_file_bytes(dir / "write.gs",
                     "function main(args)\n'open h.ctl'\n'set gxout fwrite'\n'set fwrite -be u.bin'\n"
                     "'set t 1'\n'd u'\n'set t 2'\n'd u'\n'disable fwrite'\n'quit'\n");
    // GrADS reads the example and writes u at times 1 and 2 as two big-endian planes of 12 words
    // each.
    const ProgramRun run = run_program(find_on_path("grads"), {"-blc", "run write.gs"}, {}, {}, dir.path);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    // The new control reads u.bin as a single one-plane variable, so each record is 12 words.
    write_file_bytes(dir / "u.ctl", "dset ^u.bin\noptions big_endian\nxdef 4\nydef 3\ntdef 2\nvars 1\nu 0\nendvars\n");
    const Result<GradsFieldSource> u = open_grads_field(example_options((dir / "u.ctl").string(), 1), "u");
    ASSERT_TRUE(u.has_value()) << u.error();
    ASSERT_EQ(u->record_count, 2u);
    // Record 1 is u at the second time, which in the example's data is words 72 to 83.
    EXPECT_EQ(read_grads_record(*u, 1).value(), example_block(72, 12));
}

}  // namespace
