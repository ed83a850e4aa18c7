/*
 * Table-driven tests for the value readers: each case reads one literal as a declared field type
 * under the name "g.x" and compares either the printed value or the exact refusal, which fixes
 * rounding, accepted Fortran spellings and message wording. Further tests check where
 * scan_value_token stops and when a quote stays open, how scan_identifier lowers names and reports
 * the offset where it expected something, and the word boundary is_end_keyword needs.
 */
#include "cm1_namelist/namelist_value.h"

#include <gtest/gtest.h>

#include <string>

#include "cm1_namelist/cm1_namelist_test_support.h"

namespace {

// A literal read as a declared field, and the document's bits (hex) or the refusal.
struct ValueCase {
    NamelistFieldType type;
    std::string_view literal;
    std::string_view expected;  // bits in hex, a decimal integer, "true"/"false", or the message
};

// One-letter aliases keep each table row short.
constexpr NamelistFieldType i = NamelistFieldType::integer;
constexpr NamelistFieldType l = NamelistFieldType::logical;
constexpr NamelistFieldType f = NamelistFieldType::real32;
constexpr NamelistFieldType d = NamelistFieldType::real64;
constexpr NamelistFieldType s = NamelistFieldType::string;

// Integer rows probe both ends of the 64-bit range and one past each. REAL rows cover d exponents,
// exponents with no letter ("2+4" is 2e4), the largest finite binary32, values below its smallest
// subnormal, and "inf" and "nan" failing on missing digits rather than on grammar.
constexpr ValueCase value_cases[] = {
    {i, "-9223372036854775808", "-9223372036854775808"},
    {i, "9223372036854775807", "9223372036854775807"},
    {i, "9223372036854775808", "CM1 NAMELIST g.x exceeds signed 64-bit range"},
    {i, "-9223372036854775809", "CM1 NAMELIST g.x exceeds signed 64-bit range"},
    {i, "+0", "0"},
    {i, "007", "7"},
    {i, "1.0", "CM1 NAMELIST g.x must be a scalar decimal integer"},
    {i, "1e3", "CM1 NAMELIST g.x must be a scalar decimal integer"},
    {i, "3*1", "CM1 NAMELIST g.x must be a scalar decimal integer"},
    {i, "+", "CM1 NAMELIST g.x must be a scalar decimal integer"},
    {i, "", "CM1 NAMELIST g.x has an empty value"},
    {s, " \t", "CM1 NAMELIST g.x has an empty value"},
    {l, "T", "true"},
    {l, ".FALSE.", "false"},
    {l, "true", "true"},
    {l, ".t", "true"},
    {l, "t.", "true"},
    {l, "fault", "false"},
    {l, "1", "CM1 NAMELIST g.x must be a Fortran logical (.true., .false., T or F)"},
    {l, "yes", "CM1 NAMELIST g.x must be a Fortran logical (.true., .false., T or F)"},
    {l, "..", "CM1 NAMELIST g.x must be a Fortran logical (.true., .false., T or F)"},
    {l, ".t1", "CM1 NAMELIST g.x must be a Fortran logical (.true., .false., T or F)"},
    {f, "0.1", "3dcccccd"},
    {f, "0.10000000149011612", "3dcccccd"},
    {f, "1d0", "3f800000"},
    {f, "1D0", "3f800000"},
    {f, "1.e0", "3f800000"},
    {f, "1.0E+00", "3f800000"},
    {f, "+2.5", "40200000"},
    {f, "-0.0", "80000000"},
    {f, "1.5-3", "3ac49ba6"},
    {f, "2+4", "469c4000"},
    {f, ".5", "3f000000"},
    {f, "5.", "40a00000"},
    // Rounding once matters: through binary64 this lands on the midpoint and ties to even (3f800000).
    {f, "1.0000000596046447753906250001", "3f800001"},
    {f, "1.000000059604644775390625", "3f800000"},
    {f, "1.4e-45", "00000001"},
    {f, "7e-46", "00000000"},
    {f, "-1e-60", "80000000"},
    {f, "3.4028235677973366e38", "7f7fffff"},
    {f, "3.4028235677973367e38", "CM1 NAMELIST g.x must round to finite binary32"},
    {f, "1e39", "CM1 NAMELIST g.x must round to finite binary32"},
    {f, "1.0_8", "CM1 NAMELIST g.x must be one scalar REAL literal without a kind suffix"},
    {f, "1.0d0_8", "CM1 NAMELIST g.x must be one scalar REAL literal without a kind suffix"},
    {f, ".", "CM1 NAMELIST g.x REAL literal lacks digits"},
    {f, "e5", "CM1 NAMELIST g.x is not a default REAL literal"},
    {f, "1.5.3", "CM1 NAMELIST g.x is not a default REAL literal"},
    {f, "0x10", "CM1 NAMELIST g.x is not a default REAL literal"},
    {f, "inf", "CM1 NAMELIST g.x REAL literal lacks digits"},
    {f, "nan", "CM1 NAMELIST g.x REAL literal lacks digits"},
    {d, "1e39", "48078287f49c4a1d"},
    {d, "1d308", "7fe1ccf385ebc8a0"},
    {d, "1d309", "CM1 NAMELIST g.x must be finite binary64"},
    {d, "1d-400", "0000000000000000"},
    {d, "1.5d-3", "3f589374bc6a7efa"},
    {d, "--1", "CM1 NAMELIST g.x is not a DOUBLE PRECISION literal"},
    {s, "'it''s'", "string:it's"},
    {s, "''", "string:"},
    {s, "'a'b''", "string:a'b'"},
    {s, "\"say \"\"hi\"\"\"", "string:say \"hi\""},
    {s, "'a\"b'", "string:a\"b"},
    {s, "'x", "CM1 NAMELIST g.x must be one quoted scalar string"},
    {s, "x", "CM1 NAMELIST g.x must be one quoted scalar string"},
};

// Every row is read as "g.x", which is why each expected message contains it; a value and an error
// are both turned into text, so one string column serves both.
TEST(ParseTypedValue, GivesBitsOrTheFirstRefusal) {
    for (const ValueCase& c : value_cases) {
        SCOPED_TRACE(std::string(field_type_name(c.type)) + " " + std::string(c.literal));
        const Result<NamelistValue> value = parse_typed_value(c.type, c.literal, "g.x");
        EXPECT_EQ(value ? namelist_value_test_text(*value) : value.error(), c.expected);
    }
}

// stop is where the cursor rests: on the first unquoted separator, or at the end of the text; a
// lone "," yields an empty token without moving the cursor.
TEST(ScanValueToken, StopsAtUnquotedSeparatorsAndKeepsQuotedOnes) {
    struct TokenCase {
        std::string_view text, token;
        std::size_t stop;
    };
    constexpr TokenCase cases[] = {
        {"1 , 2", "1", 1},           {"'a b, c/' next", "'a b, c/'", 9},
        {"it''s", "it''s", 5},       {"\"x\"\"y\"/", "\"x\"\"y\"", 6},
        {"5.0/", "5.0", 3},          {"&end", "&end", 4},
        {"'l1\nl2'", "'l1\nl2'", 7}, {",", "", 0},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        NamelistCursor cursor{c.text, 0};
        const Result<std::string> token = scan_value_token(cursor);
        ASSERT_TRUE(token.has_value()) << token.error();
        EXPECT_EQ(*token, c.token);
        EXPECT_EQ(cursor.at, c.stop);
    }
    // Each text ends with a quote still open: the apostrophe in "it's", the double quote in x"a.
    for (const std::string_view open : {"'abc", "it's", "x\"a"}) {
        NamelistCursor cursor{open, 0};
        EXPECT_EQ(scan_value_token(cursor).error(), "CM1 NAMELIST contains an unterminated string") << open;
    }
}

TEST(ScanIdentifier, LowersNamesAndNamesWhatWasExpected) {
    // The scan lowers mixed case and stops on the blank at byte 9.
    NamelistCursor cursor{"PaRaM1_x9 =", 0};
    EXPECT_EQ(*scan_identifier(cursor, "NAMELIST group"), "param1_x9");
    EXPECT_EQ(cursor.at, 9u);
    // A digit cannot start an identifier; the refusal reports the cursor's offset 2 within the
    // whole text.
    NamelistCursor digit{"  9a", 2};
    EXPECT_EQ(scan_identifier(digit, "NAMELIST field").error(), "CM1 NAMELIST byte 2: expected NAMELIST field");
    // A cursor already at the end is refused at an offset equal to the text size.
    NamelistCursor end{"ab", 2};
    EXPECT_EQ(scan_identifier(end, "NAMELIST terminator").error(), "CM1 NAMELIST byte 2: expected NAMELIST terminator");
}

TEST(IsEndKeyword, NeedsAWordBoundary) {
    EXPECT_TRUE(is_end_keyword({"END", 0}));
    // Starting at byte 1 shows the check reads from the cursor, not from the start of the text.
    EXPECT_TRUE(is_end_keyword({"&eNd /", 1}));
    EXPECT_FALSE(is_end_keyword({"ending", 0}));
    EXPECT_FALSE(is_end_keyword({"end_x", 0}));
    EXPECT_FALSE(is_end_keyword({"en", 0}));
}

}  // namespace
