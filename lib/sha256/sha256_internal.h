#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sha256/sha256.h"

// Entry points of the SHA-256 module for its own files and its tests only.

// FIPS 180-4 round constants, shared by both compression paths.
extern const std::array<std::uint32_t, 64> sha256_round_constants;

// Both compress floor(nbytes / 64) blocks into the chaining value; a shorter tail is ignored.
void sha256_compress_portable(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t nbytes);
#if defined(__x86_64__)
// Callable only where the processor has the SHA extensions, SSSE3 and SSE4.1.
void sha256_compress_shani(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t nbytes);
void sha256_compress_shani_two(std::array<std::uint32_t, 8>& first, const std::uint8_t* first_blocks,
                               std::array<std::uint32_t, 8>& second, const std::uint8_t* second_blocks,
                               std::size_t nbytes);
#endif

// Compresses floor(nbytes / 64) blocks from each pointer into its own chaining value, the
// two streams interleaved where the SHA instructions are used.
void sha256_compress_two(std::array<std::uint32_t, 8>& first, const std::uint8_t* first_blocks,
                         std::array<std::uint32_t, 8>& second, const std::uint8_t* second_blocks, std::size_t nbytes);

enum class Sha256Path : std::uint8_t { undecided = 0, shani = 1, portable = 2 };

struct Sha256CpuFeatures {
    bool sha = false;
    bool ssse3 = false;
    bool sse41 = false;
};

// The path a processor with these features gets: the SHA instructions only with all three.
Sha256Path sha256_path_for_features(const Sha256CpuFeatures& features);

// What this processor offers, queried once per process.
Sha256CpuFeatures sha256_cpu_features();

// The process-wide choice: undecided until the first compression.
Sha256Path sha256_chosen_path();

// Tests run every digest through each path in turn; nothing else may call this.
void sha256_force_path_for_tests(Sha256Path path);

// Feeds float32 words as their little-endian bytes through a staging buffer, in chunks of
// at most staging.size() / 4 words, one update per chunk. Hosts that store words
// little-endian skip the staging; this form is kept for the others and for tests.
void sha256_update_words_staged(Sha256& state, std::span<const std::uint32_t> words, std::span<std::uint8_t> staging);
