/*
 * Checks that sample-word streams stay fixed word for word, that a piece filled from any offset
 * matches the same span of a whole fill, and that every word is a positive finite float.
 */
#include "sample_words/sample_words.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// The streams are pinned: sample arenas written by earlier builds, and the digests recorded
// from them, must come out the same.
TEST(SampleWords, StreamsArePinnedWordForWord) {
    const struct {
        std::string_view stream;
        std::array<std::uint32_t, 4> words;  // words 1,000,000 to 1,000,003
    } cases[] = {
        {"u3d", {0x43e1a0ba, 0x448a3ee1, 0x43bf9674, 0x44795e3d}},
        {"th3d", {0x3f967d0e, 0x3fa849da, 0x3f08df84, 0x3fe341be}},
        {"", {0x3b9a02da, 0x3a97dcca, 0x3aca7f42, 0x3b7ff557}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        std::array<std::uint32_t, 4> words{};
        // Starting at word 1000000 checks the index mixing far from the start of the stream.
        fill_sample_words(c.stream, 1000000, words);
        EXPECT_EQ(words, c.words);
    }
}

TEST(SampleWords, AnyPieceEqualsTheSameWordsOfTheWholeStream) {
    std::vector<std::uint32_t> whole(1000);
    fill_sample_words("q3d", 0, whole);
    std::vector<std::uint32_t> piece(37);
    // Words 501 to 537 filled on their own must equal the same words of the full 1000-word fill.
    fill_sample_words("q3d", 501, piece);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 501));
    for (const std::uint32_t word : whole) {
        const float value = std::bit_cast<float>(word);
        ASSERT_TRUE(std::isfinite(value) && value > 0.0f) << std::hex << word;
    }
}

}  // namespace
