#include "base/args.h"

#include <gtest/gtest.h>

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
    for (const std::string_view text : {"", "+", "-", "-1", "1.0", "1e3", " 1", "1 ", "0x10", "18446744073709551616",
                                        "99999999999999999999", "++1"}) {
        SCOPED_TRACE(text);
        const Result<std::uint64_t> parsed = parse_u64_arg("STEP", text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "I/O error: STEP must be an unsigned integer");
    }
}

TEST(ParseF64BitsArg, ReadsFiniteBitPatterns) {
    const struct {
        std::string_view text;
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

}  // namespace
