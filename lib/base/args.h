#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// Command-line readers shared by the sealing tools. Refusals read "I/O error: ..."
// with the argument's label.

// A decimal unsigned 64-bit integer: digits with one optional leading "+", leading zeros
// allowed. "{label} must be an unsigned integer".
Result<std::uint64_t> parse_u64_arg(std::string_view label, std::string_view text);

// A binary64 value given as the 16 lower-case hexadecimal digits of its bits; must be
// finite. Returns the bit pattern.
Result<std::uint64_t> parse_f64_bits_arg(std::string_view label, std::string_view text);

// Parses 16 lower-case hexadecimal digits without any finiteness rule; nullopt-like
// failure is reported as false.
bool parse_lower_hex_u64(std::string_view text, std::uint64_t& value);

// Arguments are text: a word that is not UTF-8 could not be quoted back faithfully.
// Refuses the first such word with "I/O error: argument {n} is not valid UTF-8: {word}"
// (n counts from 1 after the program name; invalid bytes show as U+FFFD).
Result<void> check_words_utf8(std::span<const std::string_view> words);

// One command of a program's command line: its first word, how many words it takes with
// that word counted (a range, for trailing optional words), and its handler, which gets
// every word, the command word at [0].
struct CommandForm {
    std::string_view word;
    std::size_t min_words;
    std::size_t max_words;
    Result<std::string> (*run)(std::span<const std::string_view> words);
};

// Runs the first form whose word is words[0] and whose range holds the number of words;
// when none does, "I/O error: " followed by the usage text.
Result<std::string> dispatch_words(std::span<const std::string_view> words, std::span<const CommandForm> forms,
                                   std::string_view usage);
