#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Deterministic damage for robustness tests: the same seed gives the same mutants on every
// run and every machine, so a mutant that finds a fault can be replayed and kept as a row.

// splitmix64: small, fast, and the same sequence everywhere.
struct MutationRng {
    std::uint64_t state = 0;
    std::uint64_t next();
    std::size_t below(std::size_t n);  // 0 when n is 0
};

// Bytes that move a parser between states: delimiters, quotes, escapes, signs, digits,
// blanks, line ends, NUL and a byte that is never UTF-8.
inline constexpr char structural_byte_text[] = "{}[]\":,\\/-+.eE0123456789 \t\r\n\0\xff'&=!$*";
inline constexpr std::string_view structural_bytes{structural_byte_text, sizeof structural_byte_text - 1};

// One mutation of `original`: a bit flip, a byte replaced by a structural byte, a
// truncation, an insertion of a structural byte, a deleted span or a duplicated span.
std::string mutate_once(std::string_view original, MutationRng& rng, std::string_view alphabet = structural_bytes);

// `count` mutants, each one to three mutations of `original`, from `seed`.
std::vector<std::string> mutants(std::string_view original, std::uint64_t seed, std::size_t count,
                                 std::string_view alphabet = structural_bytes);

// Every prefix of `original` shorter than it, at most `limit` of them spread evenly.
std::vector<std::string> truncations(std::string_view original, std::size_t limit);

// A refusal as every program prints it: one non-empty line without a line feed.
testing::AssertionResult is_one_line_refusal(std::string_view message);

// A result (any std::expected with a text error) that holds a value or a one-line refusal.
template <typename R>
testing::AssertionResult is_value_or_one_line(const R& result) {
    if (result) return testing::AssertionSuccess();
    return is_one_line_refusal(result.error());
}
