#pragma once

#include <cstdint>
#include <span>

// Where a float32 carrier's words first break the common value rules, judged on their bit
// patterns. Readers gather it while they hash the words, when the words are still in the
// cache, so that a caller's value checks need no second pass over gigabytes.
struct Float32WordScan {
    static constexpr std::uint64_t none = UINT64_MAX;
    std::uint64_t first_nonfinite = none;     // exponent all ones: an infinity or a NaN
    std::uint64_t first_not_positive = none;  // +0, -0 or the sign bit set
    std::uint64_t first_negative = none;      // the sign bit set and not -0
};

// Extends the scan with the words that follow those already seen: `bytes` holds whole
// little-endian words, the first of them word number `first_word` of the carrier. The
// bytes need not be aligned.
void scan_float32_words(std::span<const std::uint8_t> bytes, std::uint64_t first_word, Float32WordScan& scan);

// The scan of a whole carrier in one call.
Float32WordScan scan_float32_words(std::span<const std::uint32_t> words);
