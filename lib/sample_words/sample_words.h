#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// Deterministic synthetic float32 words for demos, benchmarks and tests: positive, finite
// and varied, so they pass every value check a sealing tool makes and are never mistaken
// for model output. Each stream is named by its caller (usually the carrier's name) and has
// its own magnitude between 2^-10 and 2^10; word i of a stream depends on nothing but the
// name and i, so an arena of any size can be written piece by piece.

// Fills `words` with the words of `stream` starting at word `first`, as bit patterns.
void fill_sample_words(std::string_view stream, std::uint64_t first, std::span<std::uint32_t> words);
