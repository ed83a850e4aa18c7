/*
 * Tests for positional float formatting. One table checks the documented spellings, and another
 * test checks full expansion at the binary64 extremes. A bulk test compares the output with a
 * Python oracle script over fixed edge bit patterns and seeded random ones. It writes one request
 * line per value and formats the same values locally in the same order. It then reads the oracle's
 * answers line by line, pairing each with its request line for failure messages.
 */
#include "float_text/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"

namespace {

// is_f32 sends the value through format_f32_positional after narrowing it to float; text is the
// exact expected output.
struct Spelling {
    double value;
    bool is_f32;
    std::string_view text;
};

// The forms callers rely on: no exponent, no trailing point, -0, a leading 0 below one.
const Spelling spellings[] = {
    {1.0, true, "1"},
    {-2.5, true, "-2.5"},
    {1e-7, true, "0.0000001"},
    {-0.0, true, "-0"},
    {0.0, true, "0"},
    {1e20, true, "100000000000000000000"},
    {0.1, true, "0.1"},
    {16777216.0, true, "16777216"},
    {12.5, false, "12.5"},
    {50.0, false, "50"},
    {0.0015, false, "0.0015"},
    {std::numeric_limits<double>::infinity(), false, "inf"},
    {-std::numeric_limits<double>::infinity(), true, "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), false, "NaN"},
};

TEST(FormatPositional, SpellsTheDocumentedForms) {
    for (const Spelling& s : spellings) {
        SCOPED_TRACE(s.text);
        const std::string text =
            s.is_f32 ? format_f32_positional(static_cast<float>(s.value)) : format_f64_positional(s.value);
        EXPECT_EQ(text, s.text);
    }
}

TEST(FormatPositional, WritesTinyAndHugeBinary64InFull) {
    // 1e-300 has exponent -300, so the point comes after -299 digits: the formatter writes "0.",
    // then 299 zeros, then the single digit 1.
    EXPECT_EQ(format_f64_positional(1e-300), "0." + std::string(299, '0') + "1");
    const std::string largest = format_f64_positional(std::numeric_limits<double>::max());
    EXPECT_EQ(largest.size(), 309u);
    // The largest double has exponent 308, so it spans 309 digits: its 17 shortest round-trip
    // digits, then only zeros.
    EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
    EXPECT_EQ(largest.find_first_not_of('0', 17), std::string::npos);
}

std::vector<std::uint32_t> f32_cases() {
    std::vector<std::uint32_t> bits = {0x00000001, 0x00000002, 0x007fffff, 0x00800000, 0x7f7fffff, 0x7f7ffffe,
                                       0x3f800000, 0x3f800001, 0x3f7fffff, 0x4b7fffff, 0x4b800000, 0x4b800001,
                                       0x5f800000, 0x60ad78ec, 0x33d6bf95, 0x80000001, 0xff7fffff, 0x3dcccccd};
    std::mt19937_64 random(251);
    for (int i = 0; i < 3000; ++i) {
        const auto b = static_cast<std::uint32_t>(random());
        // Patterns whose exponent field is all ones (infinities and NaNs) are dropped, so every
        // random case is finite. The fixed seed gives the same set on every run.
        if ((b & 0x7f800000u) != 0x7f800000u) bits.push_back(b);
    }
    return bits;
}

std::vector<std::uint64_t> f64_cases() {
    std::vector<std::uint64_t> bits = {0x0000000000000001, 0x000fffffffffffff, 0x0010000000000000, 0x7fefffffffffffff,
                                       0x3ff0000000000000, 0x3ff0000000000001, 0x4340000000000000, 0x4330000000000001,
                                       0x3fb999999999999a, 0x8000000000000000, 0x44b52d02c7e14af6};
    std::mt19937_64 random(252);
    for (int i = 0; i < 3000; ++i) {
        const std::uint64_t b = random();
        if ((b & 0x7ff0000000000000u) != 0x7ff0000000000000u) bits.push_back(b);
    }
    return bits;
}

// Fixed-width zero-padded lowercase hex, 8 digits for float32 and 16 for float64, as the request
// lines carry it.
std::string hex_text(std::uint64_t value, int digits) {
    std::ostringstream out;
    out << std::hex;
    out.width(digits);
    out.fill('0');
    out << value;
    return out.str();
}

// python3 computes the expected texts with exact rational arithmetic (float32) and repr
// (float64); every finite bit pattern class is covered: subnormals, the largest values,
// integers near 2^24 and 2^53, and random words.
TEST(FormatPositional, AgreesWithPythonOnEdgeAndRandomValues) {
    NIMBREL_REQUIRE_PYTHON();
    std::string request;
    std::vector<std::string> texts;
    for (const std::uint32_t b : f32_cases()) {
        request += "f32 " + hex_text(b, 8) + "\n";
        texts.push_back(format_f32_positional(std::bit_cast<float>(b)));
    }
    for (const std::uint64_t b : f64_cases()) {
        request += "f64 " + hex_text(b, 16) + "\n";
        texts.push_back(format_f64_positional(std::bit_cast<double>(b)));
    }
    // Beside this source; found through __FILE__ because ctest hands the test only the bin folder.
    const std::filesystem::path oracle_path = std::filesystem::path(__FILE__).parent_path() / "float_text_oracle.py";
    const ProgramRun run = run_python({oracle_path.string()}, request);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::istringstream expected(run.out);
    std::istringstream requested(request);
    std::string want, asked;
    // texts and the request lines share one order, so the i-th output line answers the i-th
    // request; asked names the value that differs.
    for (const std::string& text : texts) {
        ASSERT_TRUE(std::getline(expected, want));
        std::getline(requested, asked);
        EXPECT_EQ(text, want) << asked;
    }
    // The oracle must not answer more lines than were requested.
    EXPECT_FALSE(std::getline(expected, want));
}

}  // namespace
