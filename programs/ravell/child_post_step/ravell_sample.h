#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "child_post_step/pair_family.h"

// A deterministic post-step pair source for demos, benchmarks and tests: the raw
// checkpoint arena of the sealed domain, the history arena of each family, the sample
// child full state, an operator manifest, a scheduler extension and the accepted
// idealized authority. The words come from the sample word streams (one stream per
// carrier; a duplicate carrier shares its twin's stream and a history overlap carrier
// the checkpoint's, so they agree bit for bit), and every carrier of at least four words
// holds at words 1 to 3 what its sign rule allows of negative zero, subnormals and
// negatives; carriers without a sign rule are negative at every fifth word. So every
// pair check passes, and a round trip that drops a sign or flushes a subnormal shows.
namespace child_post_step {

enum class SampleArena : std::uint8_t { checkpoint, history_real, history_idealized };

inline constexpr std::string_view sample_checkpoint_raw_name = "checkpoint-raw.f32le";
inline constexpr std::string_view sample_history_real_name = "history-raw-real.f32le";
inline constexpr std::string_view sample_history_idealized_name = "history-raw-idealized.f32le";

inline constexpr std::uint64_t sample_step = 12;
inline constexpr std::string_view sample_model_time_f64_bits = "4018000000000000";  // 12 x 0.5 s

// Words [first, first + words.size()) of carrier `name` (`word_count` words in all) of
// the arena, as bit patterns.
void fill_pair_sample_words(SampleArena arena, std::string_view name, std::uint64_t word_count, std::uint64_t first,
                            std::span<std::uint32_t> words);

// SHA-256 of one whole sample carrier of the sealed domain's history arena of `family`; a
// name the arena lacks, or a contract the builder refuses, is a refusal.
Result<std::string> sample_history_carrier_sha256(PairFamily family, std::string_view name);

std::string sample_scheduler_extension_text();

// Writes the sample into an existing directory, each file created new (a refusal removes
// what this call created), and returns the canonical JSON line of the digests and clock
// values that `publish` and `publish-idealized` take.
Result<std::string> write_ravell_sample_state(std::string_view directory);

}  // namespace child_post_step
