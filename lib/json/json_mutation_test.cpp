// Damaged JSON gets a value or one refusal line, never a crash; whatever parses writes back
// to text that parses to the same canonical bytes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"
#include "test_support/byte_mutation.h"

namespace {

// Every kind of value, escapes, nesting and long number texts in one document.
const std::string seed_document =
    "{\"arrays\":[[],[1,-2,3.5,1e+16,-0.0,5e-324],[true,false,null]],\"escapes\":\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t"
    "\\u0000\\u00e9\\ud83d\\ude00\xc3\xa9\",\"nested\":{\"k\":{\"k\":[{\"k\":{}}]}},"
    "\"numbers\":[123456789012345678901234567890,1.7976931348623157e+308,0.000001,12.5e+20],\"z\":\"\"}";

void expect_value_or_one_line(std::string_view input) {
    const Result<JsonValue> parsed = parse_canonical_json(input);
    if (!parsed) {
        EXPECT_TRUE(is_one_line_refusal(parsed.error()));
        return;
    }
    const std::string written = json_to_canonical_string(*parsed);
    const Result<JsonValue> again = parse_canonical_json(written);
    ASSERT_TRUE(again.has_value()) << again.error() << " for " << written;
    EXPECT_EQ(json_to_canonical_string(*again), written);
}

TEST(JsonMutation, SeedDocumentParses) { ASSERT_TRUE(parse_canonical_json(seed_document).has_value()); }

TEST(JsonMutation, DamagedDocumentsParseOrRefuseInOneLine) {
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        for (const std::string& input : mutants(seed_document, seed, 2000)) {
            SCOPED_TRACE(testing::PrintToString(input));
            expect_value_or_one_line(input);
        }
    }
}

TEST(JsonMutation, EveryTruncationRefusesInOneLine) {
    for (const std::string& input : truncations(seed_document, seed_document.size())) {
        SCOPED_TRACE(testing::PrintToString(input));
        const Result<JsonValue> parsed = parse_canonical_json(input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_TRUE(is_one_line_refusal(parsed.error()));
    }
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Inputs far past any document the suite writes: deep or unclosed nesting, number tokens
// of a million digits or exponents past every integer type, strings of escapes.
TEST(JsonMutation, OversizedTokensParseOrRefuseInOneLine) {
    const std::string digits(1000000, '7');
    const std::string inputs[] = {
        repeated("[", 200000),
        repeated("{\"a\":", 200000),
        repeated("[", 128) + repeated("]", 129),
        repeated("{\"a\":[", 100) + "1" + repeated("]}", 100),
        digits,
        "-" + digits + "." + digits + "e-" + digits,
        "1e+" + digits,
        "1e-" + digits,
        "0." + std::string(1000000, '0') + "1",
        digits + "e-999999",
        "1e+18446744073709551616",
        "1e-18446744073709551617",
        "1e+9223372036854775807",
        "1e-9223372036854775808",
        "[" + repeated("1e+400,", 10) + "1]",
        "\"" + repeated("\\u00e9\\ud83d\\ude00\\n\\\\", 100000) + "\"",
        "\"" + repeated("\\ud83d", 100000) + "\"",
        "\"" + repeated("\\", 100001) + "\"",
        "\"" + repeated("\\u", 100000),
        "[" + repeated("\"\\u0000\",", 100000) + "0]",
        "{" + repeated("\"\":0,", 2) + "}",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        expect_value_or_one_line(input);
    }
}

}  // namespace
