/*
 * Tests canonical rendering, the round-trip proof and the normalize command. The rendering test
 * pins the spelling of each value type in one document, and the round-trip test shows that -0
 * survives while edited or undeclared assignments are refused. The command tests run tolvry
 * normalize on mixed spellings, check the receipt and that a second run changes nothing, and check
 * that an existing output is left as it was and that a failed input leaves none.
 */
#include "cm1_namelist/canonical_namelist.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cm1_namelist/cm1_namelist_test_support.h"
#include "cm1_namelist/namelist_parser.h"

namespace {

// Fields and groups are inserted out of name order to show that the output follows name order.
TEST(RenderCanonicalNamelist, WritesOneSpellingPerValue) {
    NamelistDocument document;
    document.groups["zeta"]["s"] = std::string("O'Hara");
    // Touching the group creates it with no fields; it still renders as &empty and /.
    document.groups["empty"];
    NamelistFields& g = document.groups["alpha"];
    // Extremes of each kind: int64 minimum in full, 1e20f as 21 positional digits, 1e-300 as 0.
    // followed by 299 zeros and 1.
    g["i"] = std::numeric_limits<std::int64_t>::min();
    g["l"] = false;
    g["f1"] = 1.0f;
    g["f2"] = -0.0f;
    g["f3"] = 1e20f;
    g["f4"] = 0.1f;
    g["f5"] = 1e-7f;
    g["d1"] = 1.5e-3;
    g["d2"] = 1e-300;
    EXPECT_EQ(render_canonical_namelist(document),
              "&alpha\n"
              " d1 = 0.0015,\n"
              " d2 = 0." +
                  std::string(299, '0') +
                  "1,\n"
                  " f1 = 1,\n"
                  " f2 = -0,\n"
                  " f3 = 100000000000000000000,\n"
                  " f4 = 0.1,\n"
                  " f5 = 0.0000001,\n"
                  " i = -9223372036854775808,\n"
                  " l = .false.,\n"
                  "/\n"
                  "&empty\n"
                  "/\n"
                  "&zeta\n"
                  " s = 'O''Hara',\n"
                  "/\n");
    EXPECT_EQ(render_canonical_namelist(NamelistDocument{}), "");
    // Ten: the nine alpha fields plus s; the empty group adds none.
    EXPECT_EQ(count_assignments(document), 10u);
}

TEST(NormalizeRoundTrip, KeepsNegativeZeroAndRefusesWhatDoesNotReadBack) {
    // dx is a REAL and tapfrq written with a d exponent; both -0 values must keep their sign
    // through the round trip.
    const Result<NamelistDocument> document = parse_namelist_document("&param1 dx = -0.0, tapfrq = -0d0 /");
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_TRUE(normalize_round_trip(*document).has_value());
    EXPECT_EQ(render_canonical_namelist(*document), "&param1\n dx = -0,\n tapfrq = -0,\n/\n");
    NamelistDocument altered = *document;
    // dx is changed while document_json and the digest still describe -0, so the re-read document
    // no longer matches.
    std::get<float>(altered.groups["param1"]["dx"]) = 0.0f;  // the text no longer matches the document
    EXPECT_EQ(normalize_round_trip(altered).error(), "CM1 canonical NAMELIST does not preserve every typed assignment");
    NamelistDocument undeclared = *document;
    // The parser refuses the undeclared field, and its message comes back unchanged.
    undeclared.groups["param1"]["note"] = std::string("x");
    EXPECT_EQ(normalize_round_trip(undeclared).error(), "CM1 NAMELIST field param1.note is not declared by r21.1");
}

TEST(NormalizeCli, WritesTheCanonicalTextOnceAndIsIdempotent) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    // Mixed case, a $PARAM2 ... $END group, D exponents, a leading dot, T and .FALSE., and the
    // exponent form 1.5-3 must all collapse to one spelling.
    const std::string source =
        "! mixed spellings\n"
        "$PARAM2 ADAPT_DT = +1, Irst = 0 $END\n"
        "&param1 DY = 1.5D-3, dx = 1.0e0 ! trailing\n"
        "  tapfrq = 2.5d0 /\n"
        "&param15 do_adapt_move = T, rlen = .5, doazimavg = .FALSE., azimavgfrq = 1d1, adapt_move_frq = 1.5-3 /\n";
    write_file_bytes(dir / "in.nml", source);
    const ProgramRun first = run_tolvry_program({"normalize", "in.nml", "out.nml"}, dir.path);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    const std::string canonical = read_file_bytes(dir / "out.nml");
    EXPECT_EQ(canonical,
              "&param1\n dx = 1,\n dy = 0.0015,\n tapfrq = 2.5,\n/\n"
              "&param15\n adapt_move_frq = 0.0015,\n azimavgfrq = 10,\n do_adapt_move = .true.,\n"
              " doazimavg = .false.,\n rlen = 0.5,\n/\n"
              "&param2\n adapt_dt = 1,\n irst = 0,\n/\n");
    const Result<NamelistDocument> document = parse_namelist_document(source);
    ASSERT_TRUE(document.has_value());
    // The receipt is printed on stdout with one line feed.
    EXPECT_EQ(first.out, normalize_receipt_text(*document) + "\n");
    EXPECT_NE(first.out.find("\"assignment_count\":10,"), std::string::npos);
    EXPECT_NE(first.out.find("\"group_count\":3,"), std::string::npos);
    // The JSON oracle is run on the output file and the receipt, and must exit 0.
    const ProgramRun oracle = run_json_oracle({"normalize", (dir / "out.nml").string(), first.out});
    EXPECT_EQ(oracle.exit_status, 0) << oracle.err;

    // Normalizing the canonical text again gives the same receipt and the same bytes.
    const ProgramRun second = run_tolvry_program({"normalize", "out.nml", "again.nml"}, dir.path);
    ASSERT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(read_file_bytes(dir / "again.nml"), canonical);

    // A run to an existing out.nml exits 2, prints nothing on stdout, and leaves the file as it
    // was.
    const ProgramRun exists = run_tolvry_program({"normalize", "in.nml", "out.nml"}, dir.path);
    EXPECT_EQ(exists.exit_status, 2);
    EXPECT_EQ(exists.out, "");
    EXPECT_EQ(exists.err, "tolvry: I/O error: File exists (os error 17)\n");
    EXPECT_EQ(read_file_bytes(dir / "out.nml"), canonical);
}

TEST(NormalizeCli, LeavesNoOutputWhenTheInputFails) {
    TempDir dir;
    // 1e39 is beyond the binary32 range, so the value cannot round to a finite float.
    write_file_bytes(dir / "bad.nml", "&param1 dx = 1e39 /\n");
    const ProgramRun run = run_tolvry_program({"normalize", "bad.nml", "out.nml"}, dir.path);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tolvry: CM1 NAMELIST param1.dx must round to finite binary32\n");
    // A failed input leaves no output file at all.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.nml"));
}

}  // namespace
