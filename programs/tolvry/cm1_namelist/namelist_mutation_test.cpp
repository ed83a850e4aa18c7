// Damaged namelists and value literals under either unknown-field policy. Damage with one
// right answer (a group cut short, a lone quote, a sign after a sign, a literal past a
// range) is refused by the check that owns it, named by its refusal: the parser stops at
// its first refusal and most damage would be refused by several checks, so a refusal
// alone does not show that the owning check is still there. Random damage may make
// another valid namelist: it gets a value or one refusal line, never a crash, and
// whatever parses inspects and normalizes cleanly. Every parse decodes the support schema
// anew, so the namelist counts stay small; the literal reader, which does not, takes the
// bulk of the damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cm1_namelist/canonical_namelist.h"
#include "cm1_namelist/cm1_namelist_test_support.h"
#include "cm1_namelist/namelist_inspection.h"
#include "cm1_namelist/namelist_parser.h"
#include "cm1_namelist/namelist_value.h"
#include "cm1_namelist/tolvry_commands.h"
#include "test_support/byte_mutation.h"
#include "test_support/test_support.h"

namespace {

// Declared fields only: it parses under both policies.
const std::string declared_namelist =
    "! header\n"
    "&param1 dx = 0.1, dy = 1e20, dz = 0.00005, tapfrq = 1.5d3, rstfrq = 1d16 /\n"
    "&param0 nx = 7, terrain_flag = T /\n"
    "$param2 adapt_dt = 0 $end\n";

// Undeclared groups and fields, outside text and quotes: it parses under report only.
const std::string reported_namelist =
    "leading words\n"
    "&param1 foo = 1, 2, 'x' dx = 5. /\n"
    "&nosuch a = 42 b = +42 c = 99999999999999999999 d = .true. e = 'wo''rd' f = 1.5\n"
    "  g = 1, 2 h = , i = -0 j = x k = \"q!q\" /\n"
    "&param2 note = 'a!b' /\n";

constexpr UnknownFieldPolicy policies[] = {UnknownFieldPolicy::refuse, UnknownFieldPolicy::report};

void expect_parse_or_one_line(std::string_view text, UnknownFieldPolicy policy) {
    const Result<NamelistParse> parsed = parse_namelist(text, policy);
    if (!parsed) {
        EXPECT_TRUE(is_one_line_refusal(parsed.error()));
        return;
    }
    EXPECT_TRUE(is_value_or_one_line(build_inspection_json(*parsed)));
    const Result<void> round_trip = normalize_round_trip(parsed->document);
    EXPECT_TRUE(round_trip.has_value()) << round_trip.error();
}

testing::AssertionResult is_refused_with(const Result<NamelistParse>& parsed, std::string_view message) {
    if (parsed) return testing::AssertionFailure() << "accepted";
    if (parsed.error() == message) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "refused, not by \"" << message << "\": " << parsed.error();
}

TEST(NamelistMutation, SeedsParse) {
    for (const UnknownFieldPolicy policy : policies)
        EXPECT_TRUE(parse_namelist(declared_namelist, policy).has_value());
    EXPECT_TRUE(parse_namelist(reported_namelist, UnknownFieldPolicy::report).has_value());
}

// Random damage can make another valid namelist.
TEST(NamelistMutation, DamagedNamelistsParseOrRefuseInOneLineUnderEitherPolicy) {
    std::uint64_t seed = 11;
    for (const std::string* original : {&declared_namelist, &reported_namelist}) {
        for (const std::string& text : mutants(*original, seed++, 20)) {
            SCOPED_TRACE(testing::PrintToString(text));
            for (const UnknownFieldPolicy policy : policies)
                expect_parse_or_one_line(text, policy);
        }
    }
}

// [begin, end) of each group of a seed, from its opener at the start of a line to the end
// of its terminator, "/" or "$end" (no seed quotes either).
std::vector<std::pair<std::size_t, std::size_t>> group_spans(std::string_view seed) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t at = 0; at < seed.size(); at = std::min(seed.find('\n', at), seed.size() - 1) + 1) {
        if (seed[at] != '&' && seed[at] != '$') continue;
        const std::string_view terminator = seed[at] == '&' ? "/" : "$end";
        spans.emplace_back(at, seed.find(terminator, at + 1) + terminator.size());
    }
    return spans;
}

// Every strict prefix of a seed: a cut inside a group leaves it open and is refused; a cut
// between groups is a smaller namelist of the groups before it; a cut before the first
// group leaves none. Which check refuses a cut inside a group depends on what the cut left
// (the table below names them); that one does holds for every cut.
void expect_every_cut(const std::string& seed, UnknownFieldPolicy policy) {
    const std::vector<std::pair<std::size_t, std::size_t>> spans = group_spans(seed);
    ASSERT_EQ(spans.size(), 3u);
    for (std::size_t n = 0; n < seed.size(); ++n) {
        const std::string prefix = seed.substr(0, n);
        SCOPED_TRACE(testing::PrintToString(prefix));
        std::size_t complete = 0;
        bool is_inside_group = false;
        for (const auto& [begin, end] : spans) {
            complete += end <= n ? 1 : 0;
            is_inside_group = is_inside_group || (begin < n && n < end);
        }
        const Result<NamelistParse> parsed = parse_namelist(prefix, policy);
        if (n == 0) {
            EXPECT_TRUE(is_refused_with(parsed, "CM1 NAMELIST length is outside its v1 cap"));
        } else if (is_inside_group) {
            ASSERT_FALSE(parsed.has_value()) << "accepted";
            EXPECT_TRUE(is_one_line_refusal(parsed.error()));
        } else if (complete == 0) {
            EXPECT_TRUE(is_refused_with(parsed, "CM1 NAMELIST contains no groups"));
        } else {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->group_order.size(), complete);
        }
    }
}

TEST(NamelistMutation, CutsInsideAGroupAreRefusedAndCutsBetweenGroupsParse) {
    for (const UnknownFieldPolicy policy : policies)
        expect_every_cut(declared_namelist, policy);
    expect_every_cut(reported_namelist, UnknownFieldPolicy::report);
    // Under refuse the outside text before the first group is refused wherever the cut is.
    for (std::size_t n = 1; n < reported_namelist.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(is_refused_with(parse_namelist(reported_namelist.substr(0, n), UnknownFieldPolicy::refuse),
                                    "CM1 NAMELIST byte 0: expected '&group' at top level"));
    }
}

enum class CutPolicies : std::uint8_t { both, refuse_only, report_only };

// A seed cut right after the first `through` in it, and the refusal of the check at the cut.
// The stripped text of the declared seed starts with the line feed left of its comment
// line, so its byte positions count one more than the seed's.
struct NamelistCut {
    const std::string* seed;
    std::string_view through;
    CutPolicies policies;
    std::string_view message;
};

const NamelistCut namelist_cuts[] = {
    {&declared_namelist, "&", CutPolicies::both, "CM1 NAMELIST byte 2: expected NAMELIST group"},
    {&declared_namelist, "&param1", CutPolicies::both, "CM1 NAMELIST group \"param1\" is missing its '/' terminator"},
    {&declared_namelist, "&param1 dx", CutPolicies::both, "CM1 NAMELIST byte 12: expected '=' after NAMELIST field"},
    {&declared_namelist, "dx =", CutPolicies::both, "CM1 NAMELIST param1.dx has an empty value"},
    {&declared_namelist, "dy = 1e", CutPolicies::both, "CM1 NAMELIST param1.dy is not a default REAL literal"},
    {&declared_namelist, "tapfrq = 1.5d", CutPolicies::both,
     "CM1 NAMELIST param1.tapfrq is not a DOUBLE PRECISION literal"},
    {&declared_namelist, "rstfrq = 1d16", CutPolicies::both,
     "CM1 NAMELIST group \"param1\" is missing its '/' terminator"},
    {&declared_namelist, "terrain_flag = T", CutPolicies::both,
     "CM1 NAMELIST group \"param0\" is missing its '/' terminator"},
    {&declared_namelist, "adapt_dt = 0 $", CutPolicies::both, "CM1 NAMELIST byte 133: expected NAMELIST terminator"},
    {&declared_namelist, "adapt_dt = 0 $e", CutPolicies::both,
     "CM1 NAMELIST group \"param2\" is missing its '/' terminator before '&e'"},
    {&declared_namelist, "$par", CutPolicies::refuse_only, "CM1 NAMELIST group \"par\" is not declared by r21.1"},
    {&declared_namelist, "$par", CutPolicies::report_only, "CM1 NAMELIST group \"par\" is missing its '/' terminator"},
    {&reported_namelist, "leading words", CutPolicies::refuse_only,
     "CM1 NAMELIST byte 0: expected '&group' at top level"},
    {&reported_namelist, "leading words", CutPolicies::report_only, "CM1 NAMELIST contains no groups"},
    {&reported_namelist, "&nosuch a = 42", CutPolicies::report_only,
     "CM1 NAMELIST group \"nosuch\" is missing its '/' terminator"},
    // A cut between the two quotes of a doubled one, and one after a quoted "!".
    {&reported_namelist, "'wo''", CutPolicies::report_only, "CM1 NAMELIST contains an unterminated string"},
    {&reported_namelist, "\"q!", CutPolicies::report_only, "CM1 NAMELIST contains an unterminated string"},
};

TEST(NamelistMutation, GroupsCutShortAreRefusedByTheCheckAtTheCut) {
    for (const NamelistCut& cut : namelist_cuts) {
        const std::size_t at = cut.seed->find(cut.through);
        ASSERT_NE(at, std::string::npos) << cut.through;
        const std::string prefix = cut.seed->substr(0, at + cut.through.size());
        SCOPED_TRACE(testing::PrintToString(prefix));
        if (cut.policies != CutPolicies::report_only) {
            EXPECT_TRUE(is_refused_with(parse_namelist(prefix, UnknownFieldPolicy::refuse), cut.message));
        }
        if (cut.policies != CutPolicies::refuse_only) {
            EXPECT_TRUE(is_refused_with(parse_namelist(prefix, UnknownFieldPolicy::report), cut.message));
        }
    }
}

// Whole namelists whose one value is a lone quote or has a sign after a sign.
struct DamagedValueNamelist {
    std::string_view text, message;
};

constexpr DamagedValueNamelist damaged_value_namelists[] = {
    {"&param1 dx = ' /\n", "CM1 NAMELIST contains an unterminated string"},
    {"&param1 dx = 1.' /\n", "CM1 NAMELIST contains an unterminated string"},
    {"&param1 dx = 1. ' /\n", "CM1 NAMELIST byte 16: expected NAMELIST field"},
    {"&param0 nx = +-7 /\n", "CM1 NAMELIST param0.nx must be a scalar decimal integer"},
    {"&param0 terrain_flag = +-T /\n",
     "CM1 NAMELIST param0.terrain_flag must be a Fortran logical (.true., .false., T or F)"},
    {"&param1 dx = -+0.1 /\n", "CM1 NAMELIST param1.dx is not a default REAL literal"},
    {"&param1 dx = 1.5+-3 /\n", "CM1 NAMELIST param1.dx is not a default REAL literal"},
    {"&param1 tapfrq = 1.5d+-3 /\n", "CM1 NAMELIST param1.tapfrq is not a DOUBLE PRECISION literal"},
};

TEST(NamelistMutation, LoneQuotesAndDoubledSignsAreRefusedByTheValueChecks) {
    for (const DamagedValueNamelist& row : damaged_value_namelists) {
        SCOPED_TRACE(row.text);
        for (const UnknownFieldPolicy policy : policies)
            EXPECT_TRUE(is_refused_with(parse_namelist(row.text, policy), row.message));
    }
}

// The scanners under the parser, without the schema: comment stripping, identifiers and
// value tokens over thousands of damaged texts, stepping past whatever they refuse.
TEST(NamelistMutation, ScannersWalkDamagedTextsToTheEnd) {
    std::uint64_t seed = 17;
    for (const std::string* original : {&declared_namelist, &reported_namelist}) {
        for (const std::string& text : mutants(*original, seed++, 2000)) {
            SCOPED_TRACE(testing::PrintToString(text));
            const std::string stripped = strip_namelist_comments(text);
            ASSERT_TRUE(stripped.empty() || stripped.ends_with('\n'));
            for (const bool as_identifier : {false, true}) {
                NamelistCursor cursor{stripped};
                while (!cursor.at_end()) {
                    const std::size_t before = cursor.at;
                    if (as_identifier) {
                        EXPECT_TRUE(is_value_or_one_line(scan_identifier(cursor, "NAMELIST field")));
                    } else {
                        EXPECT_TRUE(is_value_or_one_line(scan_value_token(cursor)));
                    }
                    ASSERT_LE(cursor.at, stripped.size());
                    if (cursor.at == before) ++cursor.at;
                }
            }
        }
    }
}

// A literal and its one answer as each type, in type-code order (integer, logical, real32,
// real64, string): the value as namelist_value_test_text gives it, or the refusal.
struct LiteralAnswers {
    std::string literal;
    std::array<std::string_view, 5> answers;
};

constexpr std::string_view not_integer = "CM1 NAMELIST g.x must be a scalar decimal integer";
constexpr std::string_view not_logical = "CM1 NAMELIST g.x must be a Fortran logical (.true., .false., T or F)";
constexpr std::string_view not_quoted = "CM1 NAMELIST g.x must be one quoted scalar string";
constexpr std::string_view no_digits = "CM1 NAMELIST g.x REAL literal lacks digits";
constexpr std::string_view not_real32 = "CM1 NAMELIST g.x is not a default REAL literal";
constexpr std::string_view not_real64 = "CM1 NAMELIST g.x is not a DOUBLE PRECISION literal";
constexpr std::string_view over_real32 = "CM1 NAMELIST g.x must round to finite binary32";
constexpr std::string_view over_real64 = "CM1 NAMELIST g.x must be finite binary64";
constexpr std::string_view over_integer = "CM1 NAMELIST g.x exceeds signed 64-bit range";

// Literals past every range the reader holds (a million digits, exponents past 64 bits),
// unbalanced quotes, doubled signs and repeat counts.
std::vector<LiteralAnswers> seed_literals() {
    const std::string digits(1000000, '9');
    return {
        {"0.1", {not_integer, not_logical, "3dcccccd", "3fb999999999999a", not_quoted}},
        {"1.5d3", {not_integer, not_logical, "44bb8000", "4097700000000000", not_quoted}},
        {"-7", {"-7", not_logical, "c0e00000", "c01c000000000000", not_quoted}},
        {".true.", {not_integer, "true", no_digits, no_digits, not_quoted}},
        {"'it''s'", {not_integer, not_logical, no_digits, no_digits, "string:it's"}},
        {"\"q\"", {not_integer, not_logical, no_digits, no_digits, "string:q"}},
        {digits, {over_integer, not_logical, over_real32, over_real64, not_quoted}},
        {"-" + digits, {over_integer, not_logical, over_real32, over_real64, not_quoted}},
        {"." + digits, {not_integer, not_logical, "3f800000", "3ff0000000000000", not_quoted}},
        {digits + "e-999999", {not_integer, not_logical, "41200000", "4024000000000000", not_quoted}},
        {"1e+" + digits, {not_integer, not_logical, over_real32, over_real64, not_quoted}},
        {"1d-" + digits, {not_integer, not_logical, "00000000", "0000000000000000", not_quoted}},
        {"0." + std::string(100000, '0') + "1", {not_integer, not_logical, "00000000", "0000000000000000", not_quoted}},
        {"1e18446744073709551616", {not_integer, not_logical, over_real32, over_real64, not_quoted}},
        {"1e-9223372036854775809", {not_integer, not_logical, "00000000", "0000000000000000", not_quoted}},
        {"3*1", {not_integer, not_logical, not_real32, not_real64, not_quoted}},
        {"'", {not_integer, not_logical, no_digits, no_digits, not_quoted}},
        {"''''", {not_integer, not_logical, no_digits, no_digits, "string:'"}},
        {"\"'\"'", {not_integer, not_logical, no_digits, no_digits, not_quoted}},
        {".", {not_integer, not_logical, no_digits, no_digits, not_quoted}},
        {"e", {not_integer, not_logical, no_digits, no_digits, not_quoted}},
        {"+-1", {not_integer, not_logical, not_real32, not_real64, not_quoted}},
        {"1e", {not_integer, not_logical, not_real32, not_real64, not_quoted}},
        {"1.5q3", {not_integer, not_logical, not_real32, not_real64, not_quoted}},
        {"nan", {not_integer, not_logical, no_digits, no_digits, not_quoted}},
        {"inf", {not_integer, not_logical, no_digits, no_digits, not_quoted}},
        {"0x1p3", {not_integer, not_logical, not_real32, not_real64, not_quoted}},
    };
}

constexpr NamelistFieldType literal_types[] = {NamelistFieldType::integer, NamelistFieldType::logical,
                                               NamelistFieldType::real32, NamelistFieldType::real64,
                                               NamelistFieldType::string};

TEST(NamelistMutation, SeedLiteralsGetTheirOneAnswerAsEveryType) {
    for (const LiteralAnswers& row : seed_literals()) {
        SCOPED_TRACE(row.literal.substr(0, 40));
        for (std::size_t t = 0; t < 5; ++t) {
            SCOPED_TRACE(field_type_name(literal_types[t]));
            const Result<NamelistValue> value = parse_typed_value(literal_types[t], row.literal, "g.x");
            EXPECT_EQ(value ? namelist_value_test_text(*value) : value.error(), row.answers[t]);
        }
    }
}

// Random damage to the same literals can make another valid one.
TEST(NamelistMutation, DamagedLiteralsReadOrRefuseInOneLine) {
    for (const LiteralAnswers& row : seed_literals()) {
        for (const std::string& literal : mutants(row.literal.substr(0, 64), 7, 400)) {
            SCOPED_TRACE(literal.substr(0, 40));
            for (const NamelistFieldType type : literal_types)
                EXPECT_TRUE(is_value_or_one_line(parse_typed_value(type, literal, "g.x")));
        }
    }
}

// The tolvry commands on a damaged file, as the program runs them.
TEST(NamelistMutation, CommandsAnswerDamagedFilesWithAValueOrOneLine) {
    const TempDir dir;
    const std::string in = (dir / "in.nml").string();
    int n = 0;
    std::uint64_t seed = 29;
    for (const std::string* original : {&declared_namelist, &reported_namelist}) {
        for (const std::string& text : mutants(*original, seed++, 6)) {
            SCOPED_TRACE(testing::PrintToString(text));
            write_file_bytes(in, text);
            const std::string out = (dir / ("out" + std::to_string(n++))).string();
            for (const UnknownFieldPolicy policy : policies)
                EXPECT_TRUE(is_value_or_one_line(run_inspect_json(in, policy)));
            EXPECT_TRUE(is_value_or_one_line(run_inspect_document(in)));
            EXPECT_TRUE(is_value_or_one_line(run_normalize(in, out + ".nml")));
            EXPECT_TRUE(is_value_or_one_line(run_bind(in, out + ".json")));
            // Admission is closed in this version: every namelist is refused.
            const Result<std::string> admitted = run_check_checkpoint(in);
            ASSERT_FALSE(admitted.has_value());
            EXPECT_TRUE(is_one_line_refusal(admitted.error()));
        }
    }
}

}  // namespace
