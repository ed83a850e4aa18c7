/*
 * Tests the argument readers with tables of accepted and refused texts, each row traced by its
 * text. The dispatcher is tested with forms whose handlers echo their words or refuse, so every
 * row's answer shows which form ran.
 */
#include "base/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ParseU64Arg, AcceptsDecimalWithOptionalPlus) {
    const struct {
        std::string_view text;
        std::uint64_t value;
    } accepted[] = {{"0", 0}, {"+0", 0}, {"00", 0}, {"007", 7}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        const Result<std::uint64_t> parsed = parse_u64_arg("STEP", c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.value);
    }
}

TEST(ParseU64Arg, RefusesEverythingElse) {
    // One past the maximum and a far larger number both trip the overflow check. "++1" shows that
    // only one plus is stripped. Spaces, minus signs, decimals and other notations all get the
    // same text.
    for (const std::string_view text : {"", "+", "-", "-1", "1.0", "1e3", " 1", "1 ", "0x10", "18446744073709551616",
                                        "99999999999999999999", "++1"}) {
        SCOPED_TRACE(text);
        const Result<std::uint64_t> parsed = parse_u64_arg("STEP", text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "I/O error: STEP must be an unsigned integer");
    }
}

// 7fefffffffffffff (the largest finite value) and negative zero pass. 7ff0..., fff0... and 7ff8...
// are positive infinity, negative infinity and a NaN.
TEST(ParseF64BitsArg, ReadsFiniteBitPatterns) {
    const struct {
        std::string_view text;
        // An accepted row's expected bits come from parse_lower_hex_u64 on the same text.
        std::string_view error;  // empty: accepted
    } cases[] = {
        {"3ff0000000000000", ""},
        {"8000000000000000", ""},
        {"0000000000000001", ""},
        {"7fefffffffffffff", ""},
        {"3FF0000000000000", "I/O error: T must be exactly 16 lower-case hexadecimal characters"},
        {"0x3ff0000000000000", "I/O error: T must be exactly 16 lower-case hexadecimal characters"},
        {"3ff000000000000", "I/O error: T must be exactly 16 lower-case hexadecimal characters"},
        {"3ff000000000000 ", "I/O error: T must be exactly 16 lower-case hexadecimal characters"},
        {"7ff0000000000000", "I/O error: T must encode a finite binary64 value"},
        {"fff0000000000000", "I/O error: T must encode a finite binary64 value"},
        {"7ff8000000000000", "I/O error: T must encode a finite binary64 value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::uint64_t> parsed = parse_f64_bits_arg("T", c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.has_value());
            std::uint64_t expected = 0;
            ASSERT_TRUE(parse_lower_hex_u64(c.text, expected));
            EXPECT_EQ(*parsed, expected);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

// Each handler answers with the words it was given, so a row shows which form ran and with what.
Result<std::string> joined_words(std::span<const std::string_view> words) {
    std::string text;
    for (const std::string_view word : words)
        text.append(text.empty() ? "" : " ").append(word);
    return text;
}
// Its refusal has no "I/O error: " prefix, so the row shows a handler's refusal passed through
// unchanged.
Result<std::string> refused_words(std::span<const std::string_view>) { return fail("layout refused"); }

TEST(DispatchWords, RunsTheFormWhoseWordAndCountFit) {
    // inspect takes three or four words counting itself, so two or five fall to the usage. "--abi
    // extra" exceeds its one word. "Inspect", and a command word that is not first, match nothing.
    constexpr CommandForm forms[] = {
        {"--abi", 1, 1, joined_words}, {"layout", 2, 2, refused_words}, {"inspect", 3, 4, joined_words}};
    const struct {
        std::vector<std::string_view> words;
        std::string_view answer;  // a refusal starts with "!"
    } cases[] = {
        {{"--abi"}, "--abi"},
        {{"inspect", "a", "b"}, "inspect a b"},
        {{"inspect", "a", "b", "c"}, "inspect a b c"},
        {{"layout", "m.json"}, "!layout refused"},
        {{}, "!I/O error: usage:\n  x"},
        {{"inspect", "a"}, "!I/O error: usage:\n  x"},
        {{"inspect", "a", "b", "c", "d"}, "!I/O error: usage:\n  x"},
        {{"--abi", "extra"}, "!I/O error: usage:\n  x"},
        {{"Inspect", "a", "b"}, "!I/O error: usage:\n  x"},
        {{"a", "inspect", "b"}, "!I/O error: usage:\n  x"},
    };
    for (const auto& c : cases) {
        const Result<std::string> answer = dispatch_words(c.words, forms, "usage:\n  x");
        SCOPED_TRACE(c.answer);
        // A refusal is prefixed with "!", so answers and refusals compare against one string.
        EXPECT_EQ(answer ? *answer : "!" + answer.error(), c.answer);
    }
}

}  // namespace
