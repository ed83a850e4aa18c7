#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "operator_names/required_operator_names.h"  // sample_operator_manifest

// Deterministic synthetic model state that passes every safe-boundary check: positive,
// finite, varied words, and each A carrier equal to its current carrier. For demos,
// benchmarks and tests; never mistaken for model output.

// The sample word stream (sample_words/sample_words.h) that carrier `name` is filled
// from: each A carrier shares its current carrier's stream, so every safe-boundary pair
// is identical.
std::string_view sample_stream_name(std::string_view name);

std::string sample_scheduler_extension();

// Writes kz3-sample.f32le (the production raw arena), operator-manifest.json and
// scheduler-extension.json into an existing directory, each created new.
Result<void> write_sample_state(std::string_view directory);
