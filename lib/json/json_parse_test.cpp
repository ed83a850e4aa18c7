/*
 * Checks the canonical JSON reader and writer against fixed inputs and their exact outcomes. A
 * table of refused inputs pins the message for the first rule each input breaks, listed in the
 * parser's own checking order. Other tests cover the exponent-range step of the float spelling
 * check, exact round trips of accepted number texts, and correctly rounded conversion of number
 * texts to double. Further tests cover the nesting limit, member order, string decoding and
 * escaping, and the cost of the duplicate-key check on large objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json/json_internal.h"

namespace {

// One refused input and the exact error text it must produce. Both are views of string literals,
// so the table can be constexpr.
struct Refusal {
    std::string_view input, message;
};

// In the order the parser checks its rules: UTF-8, values, arrays, objects, strings,
// numbers, trailing bytes.
constexpr Refusal parser_refusals[] = {
    {"\xff", "header is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
    {"\"a\xe2\x82\"", "header is not UTF-8: invalid utf-8 sequence of 2 bytes from index 2"},
    {"\"\xed\xa0\x80\"", "header is not UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
    {"[1, \"\xf0\x9f\x98", "header is not UTF-8: incomplete utf-8 byte sequence from index 5"},
    {"", "unexpected end of JSON"},
    {" \t\r\n", "unexpected end of JSON"},
    {"[", "unexpected end of JSON"},
    {"{\"a\":", "unexpected end of JSON"},
    {"tru", "invalid JSON literal at offset 0"},
    {"[nul]", "invalid JSON literal at offset 1"},
    {" falsy", "invalid JSON literal at offset 1"},
    {"\xef\xbb\xbf{}", "unexpected JSON byte 0xef at offset 0"},
    {".5", "unexpected JSON byte 0x2e at offset 0"},
    {"+1", "unexpected JSON byte 0x2b at offset 0"},
    {"[1,]", "unexpected JSON byte 0x5d at offset 3"},
    {"{\"a\":}", "unexpected JSON byte 0x7d at offset 5"},
    {"[1 2]", "expected JSON byte ',' at offset 3"},
    {"[1", "expected JSON byte ',' at offset 2"},
    {"[true}", "expected JSON byte ',' at offset 5"},
    {"{", "object key is not a string at offset 1"},
    {"{1:2}", "object key is not a string at offset 1"},
    {"{\"a\":1,}", "object key is not a string at offset 7"},
    {"{\"a\":1,\"a\":2}", "duplicate JSON object key \"a\""},
    {"{\"a\":1,\"\\u0061\":2}", "duplicate JSON object key \"a\""},
    {"{\"b\":1,\"a\":2,\"b\":3}", "duplicate JSON object key \"b\""},
    {"{\"a\":1,\"b\":2,\"a\"", "duplicate JSON object key \"a\""},
    {"{\"t\\\"\\\\\\t\\r\\n\\u0000\":1,\"t\\\"\\\\\\t\\r\\n\\u0000\":2}",
     "duplicate JSON object key \"t\\\"\\\\\\t\\r\\n\\0\""},
    {"{\"\xc3\xa9\":1,\"\\u00e9\":2}", "duplicate JSON object key \"\xc3\xa9\""},
    {"{\"a\" 1}", "expected JSON byte ':' at offset 5"},
    {"{\"a\"", "expected JSON byte ':' at offset 4"},
    {"{\"a\":1 \"b\":2}", "expected JSON byte ',' at offset 7"},
    {"{\"a\":1", "expected JSON byte ',' at offset 6"},
    {"\"abc", "unterminated JSON string"},
    {"{\"a", "unterminated JSON string"},
    {"\"a\tb\"", "unescaped control character at offset 2"},
    {"\"\\", "unterminated JSON escape"},
    {"\"ab\\x\"", "invalid JSON escape at offset 4"},
    {"\"\\U0041\"", "invalid JSON escape at offset 2"},
    {"\"\\u12\"", "truncated JSON Unicode escape"},
    {"\"\\u12g4\"", "invalid hex digit in JSON Unicode escape"},
    {"\"\\udc00\"", "unpaired low surrogate in JSON string"},
    {"\"\\ud83d\"", "high surrogate is not followed by a low surrogate"},
    {"\"\\ud83d", "high surrogate is not followed by a low surrogate"},
    {"\"\\ud83d\\u0041\"", "high surrogate is not followed by a low surrogate"},
    {"\"\\ud83d\\ud83d\"", "high surrogate is not followed by a low surrogate"},
    {"\"\\ud83d\\u12\"", "truncated JSON Unicode escape"},
    {"\"\\ud83d\\uzz00\"", "invalid hex digit in JSON Unicode escape"},
    {"-", "invalid JSON number at offset 0"},
    {"[-a]", "invalid JSON number at offset 1"},
    {"01", "leading zero in JSON number at offset 0"},
    {"[ -00]", "leading zero in JSON number at offset 2"},
    {"1.", "missing fraction digits at offset 0"},
    {"-1.e+20", "missing fraction digits at offset 0"},
    {"1e", "missing exponent digits at offset 0"},
    {"[1.5e+]", "missing exponent digits at offset 1"},
    {"-0", "-0 is not the Python canonical integer spelling"},
    {"1e+400", "non-finite JSON numbers are forbidden"},
    {"-1e+99999999999", "non-finite JSON numbers are forbidden"},
    {"1.7976931348623159e+308", "non-finite JSON numbers are forbidden"},
    {"1E+400", "non-finite JSON numbers are forbidden"},
    {"1E+16", "Python canonical JSON uses lower-case e"},
    {"1.5E5", "Python canonical JSON uses lower-case e"},
    {"0e+00", "Python canonical JSON does not use exponent notation for zero"},
    {"0.0e5", "Python canonical JSON does not use exponent notation for zero"},
    {"1e-400", "Python canonical JSON does not use exponent notation for zero"},
    {"-2.4e-324", "Python canonical JSON does not use exponent notation for zero"},
    {"1e-99999999999", "Python canonical JSON does not use exponent notation for zero"},
    {"1e5", "Python canonical exponent includes an explicit sign"},
    {"1e+6", "Python canonical exponent has at least two digits"},
    {"1e+016", "Python canonical exponent has no redundant leading zero"},
    {"1e+05", "Python canonical binary64 spelling uses decimal notation here"},
    {"1e-04", "Python canonical binary64 spelling uses decimal notation here"},
    {"-1.5e+15", "Python canonical binary64 spelling uses decimal notation here"},
    {"1.50e+20", "Python canonical fraction has no redundant trailing zero"},
    {"1.0e+16", "Python canonical scientific mantissa omits .0"},
    {"1.50", "Python canonical fraction has no redundant trailing zero"},
    {"-0.10", "Python canonical fraction has no redundant trailing zero"},
    {"1.00", "Python canonical fraction has no redundant trailing zero"},
    {"truex", "unexpected trailing JSON byte at offset 4"},
    {"{} {}", "unexpected trailing JSON byte at offset 3"},
    {"1 2", "unexpected trailing JSON byte at offset 2"},
};

// ASSERT_FALSE returns from the whole test, so an input that unexpectedly parses stops the loop
// instead of reading error() from a value. SCOPED_TRACE names the input in any failure.
TEST(ParseCanonicalJson, ReportsTheFirstRuleBroken) {
    for (const Refusal& r : parser_refusals) {
        SCOPED_TRACE(r.input);
        const Result<JsonValue> parsed = parse_canonical_json(r.input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), r.message);
    }
}

// Exponents past i32 are only reachable with a finite, non-zero value through a
// mantissa of billions of digits, so the rule order is checked on the spelling step.
TEST(ParseCanonicalJson, ExponentRangeComesAfterDigitRulesAndBeforeDecimalRule) {
    // Calls check_python_canonical_float directly with the value 1.0, so only the token's spelling
    // decides each case. A signed 32-bit exponent bounds the range: -2147483648 and +2147483647
    // pass, and one step beyond either fails. 1e+02147483648 reports its leading zero before the
    // range, while 1.50e+99999999999 reports the range before its trailing zero.
    const struct {
        std::string_view token;
        std::string_view message;  // empty: accepted
    } cases[] = {
        {"1e+2147483648", "JSON exponent is out of range"},
        {"1e-2147483649", "JSON exponent is out of range"},
        {"1.50e+99999999999", "JSON exponent is out of range"},
        {"1e+02147483648", "Python canonical exponent has no redundant leading zero"},
        {"1e-2147483648", ""},
        {"1e+2147483647", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const Result<void> checked = check_python_canonical_float(c.token, 1.0);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value());
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.message);
        }
    }
}

// Each accepted text must parse as a number, keep its bytes exactly and write back unchanged.
// Thirty digits exceed any 64-bit integer, so the round trip cannot go through an integer
// conversion. 2.5e-324 lies above half the smallest subnormal and reads as non-zero, while
// -2.4e-324 in the refusal table reads as zero. 1.7976931348623157e+308 is the largest finite
// double, while the table's ...159e+308 rounds to infinity.
TEST(ParseCanonicalJson, KeepsNumberTextsExactly) {
    const std::string thirty_digits = "123456789012345678901234567890";
    const std::string accepted[] = {"0",
                                    "-1",
                                    thirty_digits,
                                    "-" + thirty_digits,
                                    "1.0",
                                    "-0.0",
                                    "0.0",
                                    "1e+16",
                                    "1e-05",
                                    "1.5e+300",
                                    "12.5e+20",
                                    "10000000000000000.0",
                                    "5e-324",
                                    "2.5e-324",
                                    "1.7976931348623157e+308",
                                    "1e+100",
                                    "-1.05",
                                    "0.000000000000000000000000000000000000000001"};
    for (const std::string& text : accepted) {
        SCOPED_TRACE(text);
        const Result<JsonValue> parsed = parse_canonical_json(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->kind, JsonKind::number);
        EXPECT_EQ(parsed->text, text);
        EXPECT_EQ(json_to_canonical_string(*parsed), text);
    }
}

// Texts are rounded to nearest with ties to even. 9007199254740993 is 2^53 + 1, midway between
// 2^53 and 2^53 + 2, and goes to the even significand 2^53, while 2^53 + 3 goes up to 2^53 + 4.
// Overflow gives a signed infinity and underflow a zero that keeps its sign. The last case shows
// that 400 zero digits are scaled by the exponent rather than overflowing first: 1e400 times
// 1e-380 is 1e20.
TEST(JsonNumberToF64, RoundsCorrectlyAndTellsOverflowFromUnderflow) {
    EXPECT_EQ(json_number_to_f64("0.1"), 0.1);
    EXPECT_EQ(json_number_to_f64("9007199254740993.0"), 9007199254740992.0);  // tie to even
    EXPECT_EQ(json_number_to_f64("9007199254740995.0"), 9007199254740996.0);
    EXPECT_EQ(json_number_to_f64("2.4703282292062328e-324"), 5e-324);
    EXPECT_EQ(json_number_to_f64("-1e+400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(json_number_to_f64(std::string(400, '9') + ".5"), std::numeric_limits<double>::infinity());
    const double underflow = json_number_to_f64("-0." + std::string(400, '0') + "1");
    EXPECT_EQ(underflow, 0.0);
    EXPECT_TRUE(std::signbit(underflow));
    EXPECT_EQ(json_number_to_f64("1" + std::string(400, '0') + "e-380"), 1e20);
}

// The public reading of a number text: any JSON spelling, and nothing outside the grammar.
TEST(JsonNumberTextToF64, ReadsEveryJsonSpellingAndNothingElse) {
    // Unlike the canonical parser, this reads non-canonical spellings such as 500.50 and 5E2.
    // Anything outside the number grammar, including surrounding spaces, gives nullopt. A valid
    // spelling too large for a double gives infinity rather than nullopt.
    EXPECT_EQ(json_number_text_to_f64("1000"), 1000.0);
    EXPECT_EQ(json_number_text_to_f64("500.50"), 500.5);
    EXPECT_EQ(json_number_text_to_f64("5E2"), 500.0);
    EXPECT_EQ(json_number_text_to_f64(std::string(400, '9')), std::numeric_limits<double>::infinity());
    for (const std::string_view text : {"", "-", "+1", "01", "1.", ".5", "1e", "inf", "nan", "0x10", " 1", "1 "}) {
        EXPECT_EQ(json_number_text_to_f64(text), std::nullopt) << text;
    }
}

// Wraps inner in depth pairs of brackets, e.g. nested_arrays(2, "1") is [[1]].
std::string nested_arrays(int depth, std::string_view inner) {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The top value is at depth 0, each container adds one, and 128 is the deepest depth accepted.
// With 128 arrays the 1 sits at depth 128 and is read. 129 empty arrays pass because the innermost
// array reads no element. 129 arrays around 1 put it at depth 129, so it fails.
TEST(ParseCanonicalJson, LimitsNestingTo128) {
    EXPECT_TRUE(parse_canonical_json(nested_arrays(128, "1")).has_value());
    EXPECT_TRUE(parse_canonical_json(nested_arrays(129, "")).has_value());
    const Result<JsonValue> too_deep = parse_canonical_json(nested_arrays(129, "1"));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error(), "JSON nesting exceeds 128");

    // Objects count the same way. After 128 {"k": prefixes, an empty object is read at depth 128,
    // while [0] there puts the 0 at depth 129.
    std::string objects;
    for (int i = 0; i < 128; ++i)
        objects += "{\"k\":";
    const std::string closing(128, '}');
    EXPECT_TRUE(parse_canonical_json(objects + "{}" + closing).has_value());
    EXPECT_EQ(parse_canonical_json(objects + "[0]" + closing).error(), "JSON nesting exceeds 128");
    // A deep document that is not closed fails at its end, not by exhausting the stack.
    EXPECT_EQ(parse_canonical_json(std::string(100000, '[')).error(), "JSON nesting exceeds 128");
}

// Members stay in the order read, and whitespace around every token is skipped. Writing sorts by
// key only in the output; the last check shows the stored order is untouched.
TEST(ParseCanonicalJson, KeepsMembersInReadOrderAndWritesThemSorted) {
    const Result<JsonValue> parsed = parse_canonical_json(" { \"b\" : 1 ,\n\"a\":[ ] } ");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->members.size(), 2u);
    EXPECT_EQ(parsed->members[0].key, "b");
    EXPECT_EQ(parsed->members[1].key, "a");
    EXPECT_EQ(json_to_canonical_string(*parsed), "{\"a\":[],\"b\":1}");
    EXPECT_EQ(parsed->members[0].key, "b");

    // An empty object still parses as an object and writes back as {}.
    const Result<JsonValue> empty = parse_canonical_json(" {} ");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->kind, JsonKind::object);
    EXPECT_EQ(json_to_canonical_string(*empty), "{}");
}

TEST(ParseCanonicalJson, DecodesStringsAndWritesTheCanonicalEscapes) {
    const struct {
        // Where text holds a NUL byte it is built with an explicit length, so the expected bytes
        // are not cut short at the NUL.
        std::string_view input, text, written;
    } cases[] = {
        {"\"\\u00e9\"", "\xc3\xa9", "\"\\u00e9\""},
        {"\"\xc3\xa9\"", "\xc3\xa9", "\"\\u00e9\""},
        {"\"\\/\"", "/", "\"/\""},
        {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"\"\\uD83D\\uDE00\"", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"\"\\u0000\\u001F\"", std::string_view("\0\x1f", 2), "\"\\u0000\\u001f\""},
        {"\"\\b\\f\\n\\r\\t\\\"\\\\\"", "\b\f\n\r\t\"\\", "\"\\b\\f\\n\\r\\t\\\"\\\\\""},
        {"\"\x7f\"", "\x7f", "\"\\u007f\""},
        {"\"\\u0800\\uffff\"", "\xe0\xa0\x80\xef\xbf\xbf", "\"\\u0800\\uffff\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Result<JsonValue> parsed = parse_canonical_json(c.input);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->text, c.text);
        EXPECT_EQ(json_to_canonical_string(*parsed), c.written);
    }
}

// {"k000000":0,"k000001":1,...} with the keys counting up or down, then the duplicate.
std::string object_with_keys(int count, bool is_ascending, std::string_view duplicate) {
    // Numbers are zero-padded to six digits so that byte order matches numeric order: 45 becomes
    // k000045. Each member ends with a comma, and the duplicate closes the object as its last
    // member.
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(is_ascending ? i : count - 1 - i);
        text.append("\"k").append(6 - number.size(), '0').append(number).append("\":0,");
    }
    text.append("\"").append(duplicate).append("\":0}");
    return text;
}

// The duplicate check answers in O(n log n) at worst; a scan over every earlier key
// would take billions of key comparisons here.
TEST(ParseCanonicalJson, FindsTheDuplicateAtTheEndOfALargeObject) {
    // With ascending keys the fast path holds for all 100000 keys. The duplicate k012345, being
    // below k099999, then switches to the ordered index once. With descending keys the switch
    // comes at the second key, and every later key goes into the index.
    for (const bool is_ascending : {true, false}) {
        SCOPED_TRACE(is_ascending ? "ascending keys" : "descending keys");
        const Result<JsonValue> refused = parse_canonical_json(object_with_keys(100000, is_ascending, "k012345"));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "duplicate JSON object key \"k012345\"");
    }
}

}  // namespace
