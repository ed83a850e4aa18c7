// Outside readers are the judges here: GrADS opens every descriptor, CDO converts the
// pairs to NetCDF, python's json reads the report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "history_grads/fendrel_export.h"
#include "history_grads/fendrel_test_frame.h"

namespace {

struct Expected {
    std::string name;
    std::uint64_t levels;       // 0 for a two-dimensional field
    std::vector<float> values;  // storage order, x fastest
};

// What each family of the small frame must hold, built from the frame's carriers alone.
std::map<std::string, std::vector<Expected>> small_frame_expectation(const TestFrame& f) {
    const auto slice = [](const std::vector<float>& words, std::size_t from, std::size_t count) {
        return std::vector<float>(words.begin() + static_cast<long>(from),
                                  words.begin() + static_cast<long>(from + count));
    };
    // th0 is a profile: the frame holds one word per level and the export repeats each across the
    // 3 by 2 mass plane, so each level becomes 6 equal values.
    std::vector<float> profile;
    for (const float level : f.words[4])
        profile.insert(profile.end(), 6, level);
    std::vector<Expected> s = {{"prs", 2, f.words[0]}, {"th0", 2, profile}, {"rain", 0, f.words[5]}};
    const char* species[] = {"qv", "qc", "qr", "qi", "qs", "qg"};
    // The species block holds six [2, 2, 3] volumes back to back, 12 words each, so species i
    // starts at word i * 12, as place_species computes.
    for (std::size_t i = 0; i < 6; ++i)
        s.push_back({species[i], 2, slice(f.words[6], i * 12, 12)});
    // Each staggered family is one point longer on its own axis: u 4 by 2 by 2, v 3 by 3 by 2, w 3
    // by 2 by 3 (x, y, z), so w has 3 levels.
    return {{"s", s}, {"u", {{"u", 2, f.words[1]}}}, {"v", {{"v", 2, f.words[2]}}}, {"w", {{"w", 3, f.words[3]}}}};
}

std::vector<float> numbers_in(std::string_view text) {
    std::vector<float> values;
    std::istringstream in{std::string(text)};
    std::string word;
    // Every whitespace-separated word is parsed and a non-number gives 0, so the text passed in
    // must hold only printed grid values.
    while (in >> word)
        values.push_back(std::strtof(word.c_str(), nullptr));
    return values;
}

class SmallFrameExport : public testing::Test {
  protected:
    void SetUp() override {
        frame = write_test_frame(dir / "frame", small_frame_carriers());
        const Result<std::string> exported = export_history_frame(
            FendrelOptions{(dir / "frame").string(), (dir / "out").string(), "cm1out", 100, 50, 25});
        ASSERT_TRUE(exported.has_value()) << exported.error();
        report = *exported;
    }
    TempDir dir;
    TestFrame frame;
    std::string report;
};

// GrADS prints each level of each variable; the values must be the frame's words.
TEST_F(SmallFrameExport, GradsReadsEveryVariableOfEveryFamily) {
    NIMBREL_REQUIRE_PEER("grads");
    for (const auto& [family, variables] : small_frame_expectation(frame)) {
        SCOPED_TRACE(family);
        // %.9g prints enough digits that each float32 reads back exactly, so the values can be
        // compared for equality.
        std::string script = "function main(args)\n'open cm1out_" + family + ".ctl'\n'set gxout print'\n" +
                             "'set prnopts %.9g 100000 1'\n";
        for (const Expected& v : variables) {
            // A two-dimensional field has 0 levels but is still displayed once.
            for (std::uint64_t z = 1; z <= std::max<std::uint64_t>(v.levels, 1); ++z) {
                // x runs to 4 for u and y to 3 for v, one past the 3 by 2 mass grid, so the whole
                // staggered plane prints; BEGIN marks where each display's output starts.
                script += "'set z " + std::to_string(z) + "'\n'set x 1 " + (family == "u" ? "4" : "3") +
                          "'\n'set y 1 " + (family == "v" ? "3" : "2") + "'\n'd " + v.name +
                          "'\nsay 'BEGIN'\nsay result\n";
            }
        }
        write_file_bytes(dir / "out" / "read.gs", script + "'quit'\n");
        const ProgramRun run = run_program(find_on_path("grads"), {"-blc", "run read.gs"}, {}, {}, dir / "out");
        ASSERT_EQ(run.exit_status, 0) << run.err;
        std::size_t at = 0;
        for (const Expected& v : variables) {
            SCOPED_TRACE(v.name);
            std::vector<float> read;
            for (std::uint64_t z = 1; z <= std::max<std::uint64_t>(v.levels, 1); ++z) {
                at = run.out.find("BEGIN\n", at);
                ASSERT_NE(at, std::string::npos) << run.out;
                // Values start on the line after "Printing Grid" and end at the next BEGIN, or for
                // the last display at the following "GX Package" text.
                const std::size_t grid = run.out.find('\n', run.out.find("Printing Grid", at));
                const std::size_t end = std::min(run.out.find("BEGIN\n", grid), run.out.find("GX Package", grid));
                const std::vector<float> level = numbers_in(std::string_view(run.out).substr(grid, end - grid));
                read.insert(read.end(), level.begin(), level.end());
                at = grid;
            }
            EXPECT_EQ(read, v.values);
        }
    }
}

std::vector<double> ncdump_values(const std::string& dump, const std::string& name) {
    const std::size_t data = dump.find("\ndata:");
    // Searching only after "data:" skips the header declarations, which also contain the name; an
    // absent name returns empty and so fails the comparison.
    const std::size_t at = dump.find("\n " + name + " =", data);
    if (data == std::string::npos || at == std::string::npos) return {};
    const std::size_t start = dump.find('=', at) + 1;
    std::string text = dump.substr(start, dump.find(';', start) - start);
    for (char& c : text)
        c = c == ',' ? ' ' : c;
    std::vector<double> values;
    std::istringstream in(text);
    for (double v = 0; in >> v;)
        values.push_back(v);
    return values;
}

// CDO converts each pair to NetCDF; ncdump shows the same values and the axes the
// descriptor declares (starts and steps of each family's staggering).
TEST_F(SmallFrameExport, CdoImportsEveryPairWithItsCoordinates) {
    NIMBREL_REQUIRE_PEER("cdo");
    NIMBREL_REQUIRE_PEER("ncdump");
    // Centres sit half a step from zero (50, 25, 12.5 for dx 100, dy 50, dz 25); the staggered
    // axis of u, v or w starts at 0 with one point more.
    const std::map<std::string, std::vector<std::vector<double>>> axes = {
        {"s", {{50, 150, 250}, {25, 75}, {12.5, 37.5}}},
        {"u", {{0, 100, 200, 300}, {25, 75}, {12.5, 37.5}}},
        {"v", {{50, 150, 250}, {0, 50, 100}, {12.5, 37.5}}},
        {"w", {{50, 150, 250}, {25, 75}, {0, 25, 50}}},
    };
    for (const auto& [family, variables] : small_frame_expectation(frame)) {
        SCOPED_TRACE(family);
        const std::string nc = (dir / ("f_" + family + ".nc")).string();
        const ProgramRun cdo =
            run_program(find_on_path("cdo"), {"-s", "-f", "nc", "import_binary", "out/cm1out_" + family + ".ctl", nc},
                        {}, {}, dir.path);
        ASSERT_EQ(cdo.exit_status, 0) << cdo.err;
        const ProgramRun dump = run_program(find_on_path("ncdump"), {nc});
        ASSERT_EQ(dump.exit_status, 0) << dump.err;
        EXPECT_EQ(ncdump_values(dump.out, "lon"), axes.at(family)[0]);
        EXPECT_EQ(ncdump_values(dump.out, "lat"), axes.at(family)[1]);
        EXPECT_EQ(ncdump_values(dump.out, "lev"), axes.at(family)[2]);
        for (const Expected& v : variables) {
            SCOPED_TRACE(v.name);
            const std::vector<double> expected(v.values.begin(), v.values.end());
            EXPECT_EQ(ncdump_values(dump.out, v.name), expected);
        }
    }
}

// python's json reads the report whatever the names hold, keys in the written order.
TEST(FendrelReport, IsJsonThatPythonReads) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    // The frame directory ends in a control character and a tab, and the second name holds a
    // control character, a quote and a carriage return; its ground-canvas stagger sends it to
    // not_exported.
    write_test_frame(dir / "frame\x01\t",
                     {{"prs", "p", "Pa", "mass", {1, 1, 2}}, {"sw\x01\"ath\r", "s", "m", "ground-canvas", {2, 2}}});
    const Result<std::string> report = export_history_frame(
        FendrelOptions{(dir / "frame\x01\t").string(), (dir / "out").string(), "cm1out", 0.1, 1e-7, 12.5});
    ASSERT_TRUE(report.has_value()) << report.error();
    const ProgramRun run = run_python({"-c",
                                       "import json,sys; r=json.loads(sys.stdin.read()); print(','.join(r)); "
                                       "print(repr(r['not_exported'][0]['name'])); print(repr(r['frame'][-2:])); "
                                       "print(r['dx_m'], r['dy_m'], r['dz_m'], r['files'][0]['payload_bytes'])"},
                                      *report);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Keys in written order, the escaped name and frame tail decoded intact, and prs of shape [1,
    // 1, 2] giving 1 x 1 x 2 words x 4 = 8 payload bytes.
    EXPECT_EQ(run.out,
              "schema,abi,frame,arena,nx,ny,nz,dx_m,dy_m,dz_m,files,not_exported,claim_limit\n"
              "'sw\\x01\"ath\\r'\n'\\x01\\t'\n0.1 1e-07 12.5 8\n");
}

}  // namespace
