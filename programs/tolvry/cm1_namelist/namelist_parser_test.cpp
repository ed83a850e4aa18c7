/*
 * Pins the exact refusal messages and results of parse_namelist under both unknown-field policies,
 * and the comment stripping that runs before parsing. Refusal tables are split into rows that hold
 * under either policy and rows that differ by policy, and expect_refusals runs one table against
 * one policy. Other tests check the size cap at its boundary, that differently spelled namelists
 * give identical document JSON and SHA-256, and what the report policy keeps about undeclared
 * names and outside text. Byte positions in messages count from zero in the comment-stripped text.
 */
#include "cm1_namelist/namelist_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the namelist text given to the parser and the exact error message it must
// produce.
struct Refusal {
    std::string_view text, message;
};

// Refusals that hold under either policy.
constexpr Refusal common_refusals[] = {
    {"", "CM1 NAMELIST length is outside its v1 cap"},
    {"&param1 dx = 1. / \xc3\xa9", "CM1 NAMELIST must use ASCII source bytes"},
    {"! only a comment\n\n  \n", "CM1 NAMELIST contains no groups"},
    {"&param0 /\n&param0 /", "CM1 NAMELIST group \"param0\" appears more than once"},
    {"&param1 dx = 100.", "CM1 NAMELIST group \"param1\" is missing its '/' terminator"},
    {"&param1 dx = 100. &param2", "CM1 NAMELIST group \"param1\" is missing its '/' terminator before '&param2'"},
    {"$param1 dx = 100. $PARAM2", "CM1 NAMELIST group \"param1\" is missing its '/' terminator before '&param2'"},
    {"&param1 dx(1) = 5. /", "CM1 NAMELIST byte 10: expected '=' after NAMELIST field"},
    // The stripped text always ends with a line feed, so the end of "dx" is byte 11.
    {"&param1 dx", "CM1 NAMELIST byte 11: expected '=' after NAMELIST field"},
    {"&param1 dx = 1., 2. /", "CM1 NAMELIST byte 17: expected NAMELIST field"},
    {"&param0 nx = 3*10 /", "CM1 NAMELIST param0.nx must be a scalar decimal integer"},
    {"&param0 nx = 1, NX = 2 /", "CM1 NAMELIST field param0.nx is assigned more than once"},
    {"&param0 nx = /", "CM1 NAMELIST param0.nx has an empty value"},
    {"&param0 nx =", "CM1 NAMELIST param0.nx has an empty value"},
    {"& param0 /", "CM1 NAMELIST byte 1: expected NAMELIST group"},
    {"&param0 & /", "CM1 NAMELIST byte 9: expected NAMELIST terminator"},
    {"&param1 dx = 'it /", "CM1 NAMELIST contains an unterminated string"},
    // The comment line is gone from the stripped text, so the byte counts without it.
    {"&param0 /\n! c\n&param1 dx(1) = 5. /", "CM1 NAMELIST byte 20: expected '=' after NAMELIST field"},
};

// Rows that only the refuse policy rejects: undeclared fields, undeclared groups and text outside
// a group. In "&param0 /\nstray text\n&param1 /" the 's' of "stray" is byte 10, after the nine
// bytes of "&param0 /" and its line feed; a top-level "&end" is read as a group named "end".
constexpr Refusal refuse_policy_refusals[] = {
    {"&param1 foo = 1, 2, 'x' /", "CM1 NAMELIST field param1.foo is not declared by r21.1"},
    {"&nosuch a = 1 /", "CM1 NAMELIST group \"nosuch\" is not declared by r21.1"},
    {"&param0 /\nstray text\n&param1 /", "CM1 NAMELIST byte 10: expected '&group' at top level"},
    {"&end", "CM1 NAMELIST group \"end\" is not declared by r21.1"},
};

// Rows the report policy still rejects. Undeclared names are kept, not refused, yet quoting,
// duplicate groups and the need for a group still apply; a namelist whose only group is
// undeclared, or that holds only stray text, counts as having no groups.
constexpr Refusal report_policy_refusals[] = {
    {"&param1 foo = 1, 'open /", "CM1 NAMELIST contains an unterminated string"},
    {"&nosuch /\n&nosuch /", "CM1 NAMELIST group \"nosuch\" appears more than once"},
    {"stray text only", "CM1 NAMELIST contains no groups"},
    {"&nosuch /", "CM1 NAMELIST contains no groups"},
};

// Runs each row of a table against one policy, tagging failures with the input text; ASSERT_FALSE
// returns from this helper at the first row that unexpectedly parses, because error() is read
// next.
void expect_refusals(std::span<const Refusal> refusals, UnknownFieldPolicy policy) {
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        const Result<NamelistParse> parsed = parse_namelist(r.text, policy);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), r.message);
    }
}

// The common table runs under both policies, so each of its rows must fail the same way whether
// undeclared names are refused or reported.
TEST(ParseNamelist, RefusesUnderTheRefusePolicy) {
    expect_refusals(common_refusals, UnknownFieldPolicy::refuse);
    expect_refusals(refuse_policy_refusals, UnknownFieldPolicy::refuse);
}

TEST(ParseNamelist, RefusesUnderTheReportPolicy) {
    expect_refusals(common_refusals, UnknownFieldPolicy::report);
    expect_refusals(report_policy_refusals, UnknownFieldPolicy::report);
}

// A text of exactly namelist_max_nbytes bytes, one empty group padded with blanks, still parses;
// one more byte is refused with the same message as the empty text in the common table.
TEST(ParseNamelist, RefusesAFileOverTheCapButNotOneAtIt) {
    std::string text = "&param0 /\n";
    text.resize(namelist_max_nbytes, ' ');
    EXPECT_TRUE(parse_namelist(text, UnknownFieldPolicy::refuse).has_value());
    text.push_back(' ');
    EXPECT_EQ(parse_namelist(text, UnknownFieldPolicy::refuse).error(), "CM1 NAMELIST length is outside its v1 cap");
}

// Case, the "$" group marker, "&end" and "$end" terminators, "d" exponents, a leading "+",
// comments, and field and group order must all leave no trace: each spelling must match the plain
// form's JSON and SHA-256 exactly. "0.10000000149011612" matches 0.1 because both round to the
// same binary32.
TEST(ParseNamelist, SpellingDoesNotChangeTheDocument) {
    const Result<NamelistDocument> plain = parse_namelist_document("&param1\n dx = 100.0,\n dy = 0.1,\n/\n&param0 /\n");
    ASSERT_TRUE(plain.has_value()) << plain.error();
    const char* spellings[] = {
        "&PARAM1 DY=1d-1 DX = 1e2 /&param0/",
        "! comment\n$param1 dx = 100. ! trailing\n dy = .1 $END\n$Param0 $end",
        "&param0 &end\n&param1 dy=0.10000000149011612, dx=+100 /",
    };
    for (const char* text : spellings) {
        SCOPED_TRACE(text);
        const Result<NamelistDocument> other = parse_namelist_document(text);
        ASSERT_TRUE(other.has_value()) << other.error();
        EXPECT_EQ(other->document_json, plain->document_json);
        EXPECT_EQ(other->document_sha256, plain->document_sha256);
    }
    // The JSON lists param0 before param1 although the plain text gives param1 first, and stores
    // each REAL as its binary32 bits in hex: 42c80000 for 100.0 and 3dcccccd for 0.1.
    EXPECT_EQ(plain->document_json,
              "{\"authority_release\":\"CM1 r21.1\",\"groups\":{\"param0\":{},\"param1\":{\"dx\":{\"type\":\"real32\","
              "\"value\":\"42c80000\"},\"dy\":{\"type\":\"real32\",\"value\":\"3dcccccd\"}}},\"schema\":"
              "\"kz3.cm1-r21.1-namelist-document/v1\",\"support_schema_sha256\":\"" +
                  std::string(support_schema_sha256) + "\"}");
}

// Under the report policy, undeclared fields and groups go to unknown, text outside groups goes to
// outside_groups with its line, and literals keeps declared values as written. The document holds
// only declared groups, so it has two of the three names in group_order.
TEST(ParseNamelist, KeepsUndeclaredNamesAndOutsideTextUnderReport) {
    const std::string text =
        "leading words\n"
        "&param1 foo = 1, 2, 'x' dx = 5. /\n"
        "! dropped\n"
        "  between groups  \n"
        "&end\n"
        "&nosuch a = 1 /\n"
        "&param2 note = 'a!b' /\n";
    const Result<NamelistParse> parsed = parse_namelist(text, UnknownFieldPolicy::report);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->group_order, (std::vector<std::string>{"param1", "nosuch", "param2"}));
    ASSERT_EQ(parsed->unknown.size(), 3u);
    EXPECT_EQ(parsed->unknown[0].text, "1, 2, 'x'");
    // foo is unknown but sits in the declared group param1, so group_declared is true.
    EXPECT_TRUE(parsed->unknown[0].group_declared);
    EXPECT_EQ(parsed->unknown[1].group, "nosuch");
    EXPECT_FALSE(parsed->unknown[1].group_declared);
    // The "!" inside quotes survived comment stripping, so the literal keeps it.
    EXPECT_EQ(parsed->unknown[2].text, "'a!b'");
    ASSERT_EQ(parsed->outside_groups.size(), 3u);
    EXPECT_EQ(parsed->outside_groups[0].text, "leading words");
    // Outside text comes back with its surrounding blanks trimmed, and lines count from 1.
    EXPECT_EQ(parsed->outside_groups[0].line, 1u);
    // The comment line is gone, so "between groups" is line 3 of the stripped text.
    EXPECT_EQ(parsed->outside_groups[1].text, "between groups");
    EXPECT_EQ(parsed->outside_groups[1].line, 3u);
    // Here "&end" is kept as the text of its own line, whereas the refuse policy reads it as a
    // group and refuses it.
    EXPECT_EQ(parsed->outside_groups[2].text, "&end");
    EXPECT_EQ(parsed->outside_groups[2].line, 4u);
    EXPECT_EQ(parsed->literals.at("param1").at("dx"), "5.");
    EXPECT_EQ(parsed->document.groups.size(), 2u);
}

// Each case gives input and exact output: text from an unquoted "!" is dropped but the line feed
// stays, a quote without its partner shields a later "!", and a final line feed is added only when
// missing, so "a\r\n" is unchanged.
TEST(StripNamelistComments, KeepsQuotedBangsAndDropsWholeCommentLines) {
    struct StripCase {
        std::string_view in, out;
    };
    constexpr StripCase cases[] = {
        {"a ! c\nb", "a \nb\n"},           {"! c\n! d\na\n", "\na\n"},       {"a\n! c\nb\n", "a\nb\n"},
        {"x = 'a!b' ! c", "x = 'a!b' \n"}, {"'open ! \nb", "'open ! \nb\n"}, {"a\r\n", "a\r\n"},
    };
    for (const StripCase& c : cases)
        EXPECT_EQ(strip_namelist_comments(c.in), c.out) << c.in;
}

}  // namespace
