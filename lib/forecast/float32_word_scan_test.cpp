/*
 * Checks the block scanner against a plain word-by-word reference on 2000-word arrays with chosen
 * words overwritten. Each case runs in one call and again as uneven pieces from a misaligned
 * address. The pieces straddle 256-word block edges, so a rule first broken in one piece must be
 * neither lost nor moved by the next.
 */
#include "forecast/float32_word_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The rules word by word, as plainly as they can be written.
Float32WordScan scan_word_by_word(const std::vector<std::uint32_t>& words) {
    Float32WordScan scan;
    for (std::uint64_t i = 0; i < words.size(); ++i) {
        const std::uint32_t w = words[i];
        const bool is_negative_sign = (w >> 31) != 0;
        // The reference reads the exponent field directly instead of comparing magnitudes, so the
        // two formulations check each other.
        if (scan.first_nonfinite == Float32WordScan::none && ((w >> 23) & 0xff) == 0xff) scan.first_nonfinite = i;
        if (scan.first_not_positive == Float32WordScan::none && (is_negative_sign || w == 0)) {
            scan.first_not_positive = i;
        }
        if (scan.first_negative == Float32WordScan::none && is_negative_sign && w != 0x80000000u) {
            scan.first_negative = i;
        }
    }
    return scan;
}

void expect_same(const Float32WordScan& found, const Float32WordScan& expected) {
    EXPECT_EQ(found.first_nonfinite, expected.first_nonfinite);
    EXPECT_EQ(found.first_not_positive, expected.first_not_positive);
    EXPECT_EQ(found.first_negative, expected.first_negative);
}

TEST(ScanFloat32Words, FindsTheFirstWordBreakingEachRuleInAnyPieces) {
    struct Case {
        std::string what;
        std::vector<std::pair<std::size_t, std::uint32_t>> words;  // set on a positive background
    };
    // Word 256 is the first of the second block and word 1999 the last word, which puts faults on
    // block edges.
    const Case cases[] = {
        {"all positive", {}},
        {"+0 then a negative then NaN", {{700, 0x00000000}, {701, 0xbf800000}, {1500, 0x7fc00000}}},
        {"-0 is not positive and not negative", {{3, 0x80000000}}},
        {"negative infinity breaks all three", {{256, 0xff800000}}},
        {"largest finite and smallest subnormal pass", {{0, 0x7f7fffff}, {1, 0x00000001}}},
        {"NaN with payload in the last word", {{1999, 0x7fa00001}}},
        {"positive infinity in the first word", {{0, 0x7f800000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The background cycle never produces zero, a set sign bit or an all-ones exponent, so
        // only the overwritten words break rules.
        std::vector<std::uint32_t> words(2000);
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = 0x3f800000u + static_cast<std::uint32_t>(i % 251);
        for (const auto& [at, w] : c.words)
            words[at] = w;
        const Float32WordScan expected = scan_word_by_word(words);
        expect_same(scan_float32_words(words), expected);
        // Fed in uneven pieces from an odd address, as a reader's blocks arrive.
        std::string shifted(1, 'x');
        shifted.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(shifted.data()) + 1;
        Float32WordScan pieces;
        std::uint64_t word = 0;
        // The piece sizes add up to 2000: 1 + 255 + 257 + 3 + 1000 + 484.
        for (const std::uint64_t piece_words : {1u, 255u, 257u, 3u, 1000u, 484u}) {
            scan_float32_words({bytes + 4 * word, 4 * piece_words}, word, pieces);
            word += piece_words;
        }
        ASSERT_EQ(word, words.size());
        expect_same(pieces, expected);
    }
}

}  // namespace
