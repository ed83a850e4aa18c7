/*
 * Tests how blocker codes follow from namelist fields and check the two command-line paths that
 * use them. One table gives, for each trigger field, a set and an unset example, and a second test
 * fixes the order and de-duplication of the codes and the case-blind lookup. The check-checkpoint
 * runs confirm that the refusal always happens and that its message lists the codes. The bind run,
 * which also needs Python, confirms that different spellings and a normalized copy of the same
 * namelist give byte-identical bindings, and that an existing output file is left alone.
 */
#include "cm1_namelist/configuration_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "cm1_namelist/cm1_namelist_test_support.h"
#include "cm1_namelist/namelist_parser.h"

namespace {

// A parse failure is recorded as a test failure, and the empty list returned then also fails the
// comparison.
std::vector<std::string> blockers_of(std::string_view text) {
    const Result<NamelistDocument> document = parse_namelist_document(text);
    EXPECT_TRUE(document.has_value()) << text << ": " << document.error();
    return document ? checkpoint_blockers(document->groups) : std::vector<std::string>{};
}

// Written out here rather than taken from the source, so a renamed code shows up as a failure.
constexpr std::string_view base_code = "CM1-ARBITRARY-CONFIG-CARRIER-CONTRACT-MISSING";

// Each row expects the base code plus at most one added code. The expected list is sorted because
// checkpoint_blockers returns byte order: for adapt_dt = 1, "CM1-ADAPTIVE..." comes before
// "CM1-ARBITRARY..." since 'D' < 'R'.
TEST(CheckpointBlockers, FollowEveryTriggerField) {
    struct Truth {
        std::string_view namelist;
        std::string_view added;  // the code added beside the base code, or empty
    };
    constexpr Truth table[] = {
        {"&param2 adapt_dt = 1 /", "CM1-ADAPTIVE-CLOCK-STATE-MISSING"},
        {"&param2 adapt_dt = 0 /", ""},
        {"&param2 irst = 2 /", "CM1-NATIVE-RESTART-BRIDGE-MISSING"},
        {"&param2 irst = 0 /", ""},
        {"&param11 radopt = -1 /", "CM1-RADIATION-STATE-MISSING"},
        {"&param11 radopt = 0 /", ""},
        {"&param12 sfcmodel = 1 /", "CM1-SURFACE-MODEL-STATE-MISSING"},
        {"&param12 sfcmodel = 0 /", ""},
        {"&param12 oceanmodel = 1 /", "CM1-OCEAN-MODEL-STATE-MISSING"},
        {"&param12 oceanmodel = 0 /", ""},
        {"&param20 ib_init = 2, do_ib = .false. /", "CM1-IMMERSED-BOUNDARY-STATE-MISSING"},
        {"&param20 ib_init = 0, do_ib = .true. /", "CM1-IMMERSED-BOUNDARY-STATE-MISSING"},
        {"&param20 ib_init = 0, do_ib = .false. /", ""},
        {"&param15 do_adapt_move = T /", "CM1-ADAPTIVE-MOVE-STATE-MISSING"},
        {"&param15 do_adapt_move = F /", ""},
        {"&param18 do_recycle_w = T /", "CM1-RECYCLE-STATE-MISSING"},
        {"&param18 do_recycle_s = T /", "CM1-RECYCLE-STATE-MISSING"},
        {"&param18 do_recycle_e = T /", "CM1-RECYCLE-STATE-MISSING"},
        {"&param18 do_recycle_n = T /", "CM1-RECYCLE-STATE-MISSING"},
        {"&param18 do_recycle_w = F, do_recycle_s = F, do_recycle_e = F, do_recycle_n = F /", ""},
        {"&param19 do_lsnudge = T /", "CM1-LSNUDGE-STATE-MISSING"},
        {"&param19 do_lsnudge = F, do_lsnudge_u = T /", ""},
        // Fields that only look alike do not trigger.
        {"&param2 imove = 1, psolver = 3 /", ""},
        {"&param0 /", ""},
    };
    // SCOPED_TRACE names the failing namelist row.
    for (const Truth& t : table) {
        SCOPED_TRACE(t.namelist);
        std::vector<std::string> expected = {std::string(base_code)};
        if (!t.added.empty()) expected.emplace_back(t.added);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(blockers_of(t.namelist), expected);
    }
}

// Every trigger field is set, some of them twice for the same code, yet each of the nine trigger
// codes appears once, next to the base code: ten entries in byte order.
TEST(CheckpointBlockers, ListEachCodeOnceInByteOrder) {
    const std::string every_trigger =
        "&param2 adapt_dt = 1, irst = 1 / &param11 radopt = 1 / &param12 sfcmodel = 1, oceanmodel = 1 /"
        "&param15 do_adapt_move = T / &param18 do_recycle_w = T, do_recycle_n = T / &param19 do_lsnudge = T /"
        "&param20 do_ib = T, ib_init = 1 /";
    EXPECT_EQ(blockers_of(every_trigger),
              (std::vector<std::string>{
                  "CM1-ADAPTIVE-CLOCK-STATE-MISSING", "CM1-ADAPTIVE-MOVE-STATE-MISSING",
                  "CM1-ARBITRARY-CONFIG-CARRIER-CONTRACT-MISSING", "CM1-IMMERSED-BOUNDARY-STATE-MISSING",
                  "CM1-LSNUDGE-STATE-MISSING", "CM1-NATIVE-RESTART-BRIDGE-MISSING", "CM1-OCEAN-MODEL-STATE-MISSING",
                  "CM1-RADIATION-STATE-MISSING", "CM1-RECYCLE-STATE-MISSING", "CM1-SURFACE-MODEL-STATE-MISSING"}));
    // The map is filled by hand with lower-case keys, so only the query's case varies, and a field
    // that is absent gives nothing.
    NamelistGroups groups;
    groups["param2"]["adapt_dt"] = std::int64_t{3};
    EXPECT_TRUE(lookup_namelist_value(groups, "PARAM2", "Adapt_DT").has_value());
    EXPECT_FALSE(lookup_namelist_value(groups, "param2", "irst").has_value());
}

// A refusal exits with status 2, prints nothing on stdout and writes the message to stderr behind
// the "tolvry: " prefix.
TEST(CheckCheckpointCli, AlwaysRefusesWithTheBlockers) {
    TempDir dir;
    write_file_bytes(dir / "quiet.nml", "&param0 nx = 10 /\n");
    write_file_bytes(dir / "busy.nml", "&param11 radopt = 1 / &param2 adapt_dt = 1 /\n");
    const ProgramRun quiet = run_tolvry_program({"check-checkpoint", "quiet.nml"}, dir.path);
    EXPECT_EQ(quiet.exit_status, 2);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err,
              "tolvry: arbitrary CM1 r21.1 checkpoint execution is fail-closed: "
              "CM1-ARBITRARY-CONFIG-CARRIER-CONTRACT-MISSING\n");
    const ProgramRun busy = run_tolvry_program({"check-checkpoint", "busy.nml"}, dir.path);
    // The codes come in byte order, not file order: radopt is written first, yet the
    // adaptive-clock code leads.
    EXPECT_EQ(busy.err,
              "tolvry: arbitrary CM1 r21.1 checkpoint execution is fail-closed: CM1-ADAPTIVE-CLOCK-STATE-MISSING,"
              "CM1-ARBITRARY-CONFIG-CARRIER-CONTRACT-MISSING,CM1-RADIATION-STATE-MISSING\n");
}

// The input uses the $...$end form with upper-case group names and the .t. spelling. The expected
// count of 3 is the adaptive-clock code, the base code and one recycle code for the two recycle
// fields.
TEST(BindCli, WritesTheSameBindingForEverySpellingAndNeverReplacesOne) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    write_file_bytes(dir / "in.nml", "$PARAM2 adapt_dt = 1 $end\n&param18 do_recycle_w = T, do_recycle_n = .t. /\n");
    const ProgramRun first = run_tolvry_program({"bind", "in.nml", "one.json"}, dir.path);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    // The JSON oracle checks the written file against the receipt printed on stdout.
    const ProgramRun oracle = run_json_oracle({"binding", (dir / "one.json").string(), first.out});
    EXPECT_EQ(oracle.exit_status, 0) << oracle.err;
    EXPECT_NE(first.out.find("\"blocker_count\":3,"), std::string::npos);

    // A second bind and a bind of the normalized text must reproduce both the receipt and the file
    // byte for byte.
    const ProgramRun second = run_tolvry_program({"bind", "in.nml", "two.json"}, dir.path);
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(read_file_bytes(dir / "two.json"), read_file_bytes(dir / "one.json"));
    ASSERT_EQ(run_tolvry_program({"normalize", "in.nml", "norm.nml"}, dir.path).exit_status, 0);
    const ProgramRun normalized = run_tolvry_program({"bind", "norm.nml", "three.json"}, dir.path);
    EXPECT_EQ(normalized.out, first.out);
    EXPECT_EQ(read_file_bytes(dir / "three.json"), read_file_bytes(dir / "one.json"));

    // Binding onto an existing path fails with status 2 and the OS error text, and the earlier
    // file stays unchanged, still equal to two.json.
    const ProgramRun exists = run_tolvry_program({"bind", "in.nml", "one.json"}, dir.path);
    EXPECT_EQ(exists.exit_status, 2);
    EXPECT_EQ(exists.err, "tolvry: I/O error: File exists (os error 17)\n");
    EXPECT_EQ(read_file_bytes(dir / "one.json"), read_file_bytes(dir / "two.json"));
}

}  // namespace
