// Damaged namelists and value literals get a value or one refusal line under either
// unknown-field policy, never a crash; whatever parses inspects and normalizes cleanly.
// Every parse decodes the support schema anew, so the namelist counts stay small; the
// literal reader, which does not, takes the bulk of the damage.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cm1_namelist/canonical_namelist.h"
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

TEST(NamelistMutation, SeedsParse) {
    for (const UnknownFieldPolicy policy : policies)
        EXPECT_TRUE(parse_namelist(declared_namelist, policy).has_value());
    EXPECT_TRUE(parse_namelist(reported_namelist, UnknownFieldPolicy::report).has_value());
}

TEST(NamelistMutation, DamagedNamelistsParseOrRefuseInOneLineUnderEitherPolicy) {
    std::uint64_t seed = 11;
    for (const std::string* original : {&declared_namelist, &reported_namelist}) {
        for (const std::string& text : mutants(*original, seed++, 20)) {
            SCOPED_TRACE(testing::PrintToString(text));
            for (const UnknownFieldPolicy policy : policies)
                expect_parse_or_one_line(text, policy);
        }
        for (const std::string& text : truncations(*original, 8)) {
            SCOPED_TRACE(testing::PrintToString(text));
            for (const UnknownFieldPolicy policy : policies)
                expect_parse_or_one_line(text, policy);
        }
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

// Literals past every range the reader holds: a million digits, exponents past 64 bits,
// unbalanced quotes and repeat counts.
TEST(NamelistMutation, ValueLiteralsReadOrRefuseInOneLine) {
    const std::string digits(1000000, '9');
    const std::string literals[] = {
        "0.1",
        "1.5d3",
        "-7",
        ".true.",
        "'it''s'",
        "\"q\"",
        digits,
        "-" + digits,
        "." + digits,
        digits + "e-999999",
        "1e+" + digits,
        "1d-" + digits,
        "0." + std::string(100000, '0') + "1",
        "1e18446744073709551616",
        "1e-9223372036854775809",
        "3*1",
        "'",
        "''''",
        "\"'\"'",
        ".",
        "e",
        "+-1",
        "1e",
        "1.5q3",
        "nan",
        "inf",
        "0x1p3",
    };
    std::vector<std::string> inputs;
    for (const std::string& original : literals) {
        inputs.push_back(original);
        for (std::string& token : mutants(original.substr(0, 64), 7, 400))
            inputs.push_back(std::move(token));
    }
    for (const std::string& literal : inputs) {
        SCOPED_TRACE(literal.substr(0, 40));
        for (const NamelistFieldType type :
             {NamelistFieldType::integer, NamelistFieldType::logical, NamelistFieldType::real32,
              NamelistFieldType::real64, NamelistFieldType::string}) {
            const Result<NamelistValue> value = parse_typed_value(type, literal, "g.x");
            EXPECT_TRUE(is_value_or_one_line(value));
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
