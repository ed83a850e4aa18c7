#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/created_paths.h"
#include "base/result.h"

// The arena file every sample-state generator writes: carriers back to back, each a run of
// 32-bit words its generator fills piece by piece.

// Fills `words` with carrier `carrier`'s words from word `first` on, as host words.
using FillSampleArenaWords =
    std::function<void(std::size_t carrier, std::uint64_t first, std::span<std::uint32_t> words)>;

enum class SampleArenaDigest : unsigned char { none, sha256 };

// Creates the file new (never through a link, 0666 before the umask) and registers it with
// `created` at once, so a refused run leaves nothing; writes each carrier's words in turn
// as little-endian bytes, 2^18 words a piece, and syncs the file. With
// SampleArenaDigest::sha256 the SHA-256 of the bytes written comes back, else an empty
// text. Refusals read "I/O error: {}".
Result<std::string> write_sample_arena(const std::string& path, std::span<const std::uint64_t> carrier_word_counts,
                                       const FillSampleArenaWords& fill_words, CreatedPaths& created,
                                       SampleArenaDigest digest = SampleArenaDigest::none);
