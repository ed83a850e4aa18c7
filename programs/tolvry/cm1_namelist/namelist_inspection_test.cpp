/*
 * Checks the inspection two ways: decimal_reading_text is called directly on boundary values, and
 * the tolvry program's inspect --json is run on a file. That output is searched as raw text for
 * the inspection's own number spellings, then handed to run_json_oracle, whose one-line-per-entry
 * listing is compared whole. Both program tests start with NIMBREL_REQUIRE_PYTHON.
 */
#include "cm1_namelist/namelist_inspection.h"

#include <gtest/gtest.h>

#include <string>

#include "cm1_namelist/cm1_namelist_test_support.h"

namespace {

// Each bound is probed from both sides: 9999999999999998.0 stays positional while 1e16 switches to
// exponent form, and 0.0001 stays positional while 1e-5 does not; -0.00009 becomes 9e-5, so the
// lower bound applies to the magnitude.
TEST(DecimalReadingText, IsPositionalOnlyBetweenTenToTheMinusFourAndSixteen) {
    struct ReadingCase {
        double value;
        std::string_view text;
    };
    constexpr ReadingCase cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.0001, "0.0001"},
        {1234.5, "1234.5"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e16, "1e16"},
        {1e-5, "1e-5"},
        {1.5e300, "1.5e300"},
        {2.5e-7, "2.5e-7"},
        {9999999999999998.0, "9999999999999998.0"},
        {-0.00009, "-9e-5"},
    };
    for (const ReadingCase& c : cases)
        EXPECT_EQ(decimal_reading_text(c.value), c.text) << c.text;
}

// The inspection as python's json reads it: the literals as written, a binary64 reading of
// each REAL, and the first decoding rule that takes each undeclared text.
TEST(InspectJson, ReadsBackWithPythonJson) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    write_file_bytes(dir / "in.nml",
                     "! header\n"
                     "&param1 dx = 0.1, dy = 1e20, dz = 0.00005, tapfrq = 1.5d3, rstfrq = 1d16 /\n"
                     "stray words\n"
                     "&nosuch a = 42 b = +42 c = 99999999999999999999 d = .true. e = 'word' f = 1.5\n"
                     "  g = 1, 2 h = , i = -0 j = x /\n"
                     "&param0 nx = 7, terrain_flag = T /\n");
    const ProgramRun run = run_tolvry_program({"inspect", "--json", "--unknown", "report", (dir / "in.nml").string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The number texts are the inspection's own spelling, not Python's.
    for (const char* text :
         {"\"value\":0.1}", "\"value\":1e20}", "\"value\":5e-5}", "\"value\":1500.0}", "\"value\":1e16}"}) {
        // These spellings are checked in the raw output because the oracle prints Python's own
        // repr, where dz's 5e-5 shows as 5e-05 and dy's 1e20 as 1e+20.
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
    write_file_bytes(dir / "inspection.json", run.out);
    const ProgramRun oracle = run_json_oracle({"inspection", (dir / "inspection.json").string()});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    // Values are listed sorted by group and field while order keeps the file's group order; c is
    // past signed 64-bit range and falls to real, g's two tokens are joined into one text, and the
    // false on each unknown line matches that nosuch is not a declared group.
    EXPECT_EQ(oracle.out,
              "policy report\n"
              "order param1 nosuch param0\n"
              "outside 3 \"stray words\"\n"
              "value param0.nx integer \"7\" 7\n"
              "value param0.terrain_flag logical \"T\" true\n"
              "value param1.dx real32 \"0.1\" 0.1\n"
              "value param1.dy real32 \"1e20\" 1e+20\n"
              "value param1.dz real32 \"0.00005\" 5e-05\n"
              "value param1.rstfrq real64 \"1d16\" 1e+16\n"
              "value param1.tapfrq real64 \"1.5d3\" 1500.0\n"
              "unknown nosuch.a false \"42\" integer 42\n"
              "unknown nosuch.b false \"+42\" integer 42\n"
              "unknown nosuch.c false \"99999999999999999999\" real 1e+20\n"
              "unknown nosuch.d false \".true.\" logical true\n"
              "unknown nosuch.e false \"'word'\" string \"word\"\n"
              "unknown nosuch.f false \"1.5\" real 1.5\n"
              "unknown nosuch.g false \"1, 2\" unparsed null\n"
              "unknown nosuch.h false \"\" unparsed null\n"
              "unknown nosuch.i false \"-0\" integer 0\n"
              "unknown nosuch.j false \"x\" unparsed null\n"
              "ok\n");
}

TEST(InspectJson, NamesTheChosenPolicyAndKeepsNothingUndeclaredUnderRefuse) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    write_file_bytes(dir / "in.nml", "&param2 adapt_dt = 0 /\n");
    struct PolicyCase {
        std::vector<std::string> words;
        std::string policy;
    };
    // The last --unknown given wins, and with none the policy is refuse.
    const PolicyCase cases[] = {
        {{"inspect", "--json", "in.nml"}, "refuse"},
        {{"inspect", "in.nml", "--json", "--unknown", "report", "--unknown", "refuse"}, "refuse"},
        {{"inspect", "--json", "--unknown", "report", "in.nml"}, "report"},
    };
    for (const PolicyCase& c : cases) {
        const ProgramRun run = run_tolvry_program(c.words, dir.path);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        write_file_bytes(dir / "inspection.json", run.out);
        const ProgramRun oracle = run_json_oracle({"inspection", (dir / "inspection.json").string()});
        ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
        EXPECT_EQ(oracle.out, "policy " + c.policy + "\norder param2\nvalue param2.adapt_dt integer \"0\" 0\nok\n");
    }
}

}  // namespace
