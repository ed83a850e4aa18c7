/*
 * Finds, for float32 words fed in consecutive pieces, the first index that is nonfinite, not
 * positive or negative, using bit patterns alone. Each block of 256 words is first judged by
 * OR-ing flags with no branch per word. A block is walked word by word only when it breaks a rule
 * whose index is still unknown. The scan object carries the state between calls, so pieces must
 * arrive in order with first_word set to their position, and a call returns at once when all three
 * indices are known.
 */
#include "forecast/float32_word_scan.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t sign_bit = 0x80000000u;
constexpr std::uint32_t max_finite_magnitude = 0x7f7fffffu;
constexpr std::size_t block_words = 256;

// Masking off the sign leaves the magnitude, and any magnitude above the largest finite one
// (exponent all ones) is an infinity or a NaN of either sign.
bool is_nonfinite(std::uint32_t w) { return (w & ~sign_bit) > max_finite_magnitude; }
// -0 is caught by the sign test and +0 by w == 0; a negative NaN is also not positive.
bool is_not_positive(std::uint32_t w) { return (w & sign_bit) != 0 || w == 0; }
// The zero-magnitude check excludes -0 only, so negative NaNs and negative infinity count as
// negative.
bool is_negative(std::uint32_t w) { return (w & sign_bit) != 0 && (w & ~sign_bit) != 0; }

std::uint32_t load_word(const std::uint8_t* at) {
    std::uint32_t w;
    // memcpy loads the word without needing 4-byte alignment, which the byte-span entry point
    // depends on.
    std::memcpy(&w, at, 4);
    return w;
}

// The exact first index of each rule still open, in a block known to break one of them.
void locate(const std::uint8_t* block, std::size_t count, std::uint64_t first_word, Float32WordScan& scan) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = load_word(block + 4 * i);
        if (scan.first_nonfinite == Float32WordScan::none && is_nonfinite(w)) scan.first_nonfinite = first_word + i;
        if (scan.first_not_positive == Float32WordScan::none && is_not_positive(w)) {
            scan.first_not_positive = first_word + i;
        }
        if (scan.first_negative == Float32WordScan::none && is_negative(w)) scan.first_negative = first_word + i;
    }
}

struct BlockVerdict {
    bool any_nonfinite = false;
    bool any_not_positive = false;
    bool any_negative = false;
};

// Whole blocks are judged without a branch per word; the exact index is looked for only
// in a block that breaks a rule.
BlockVerdict judge_block(const std::uint8_t* block, std::size_t count) {
    std::uint32_t nonfinite = 0, not_positive = 0, negative = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = load_word(block + 4 * i);
        nonfinite |= static_cast<std::uint32_t>(is_nonfinite(w));
        not_positive |= static_cast<std::uint32_t>(is_not_positive(w));
        negative |= static_cast<std::uint32_t>(is_negative(w));
    }
    return {nonfinite != 0, not_positive != 0, negative != 0};
}

// The same over a block of fixed length, which the compiler turns into vector code.
BlockVerdict judge_full_block(const std::uint8_t* block) { return judge_block(block, block_words); }

}  // namespace

void scan_float32_words(std::span<const std::uint8_t> bytes, std::uint64_t first_word, Float32WordScan& scan) {
    // A trailing partial word, when the byte count is not a multiple of 4, is not scanned.
    const std::size_t word_count = bytes.size() / 4;
    for (std::size_t at = 0; at < word_count; at += block_words) {
        if (scan.first_nonfinite != Float32WordScan::none && scan.first_not_positive != Float32WordScan::none &&
            scan.first_negative != Float32WordScan::none) {
            return;
        }
        const std::size_t count = std::min(block_words, word_count - at);
        const std::uint8_t* block = bytes.data() + 4 * at;
        // Only the last block of a call can be shorter than 256 words; 1000 words give blocks of
        // 256, 256, 256 and 232.
        const BlockVerdict verdict = count == block_words ? judge_full_block(block) : judge_block(block, count);
        // A block that breaks only rules already located is skipped without a word-by-word walk,
        // so a carrier full of negatives costs one locate.
        const bool is_news = (verdict.any_nonfinite && scan.first_nonfinite == Float32WordScan::none) ||
                             (verdict.any_not_positive && scan.first_not_positive == Float32WordScan::none) ||
                             (verdict.any_negative && scan.first_negative == Float32WordScan::none);
        if (is_news) locate(block, count, first_word + at, scan);
    }
}

Float32WordScan scan_float32_words(std::span<const std::uint32_t> words) {
    Float32WordScan scan;
    // The words are viewed as bytes and fed to a fresh scan as word 0 onward.
    scan_float32_words({reinterpret_cast<const std::uint8_t*>(words.data()), words.size_bytes()}, 0, scan);
    return scan;
}
