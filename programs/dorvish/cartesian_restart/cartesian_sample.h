#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

// A deterministic CM1-like Cartesian registry for demos, benchmarks and tests: the three
// staggered winds, cell fields, a rank-4 moisture field, a surface field and "<f8"
// accumulators over an NZ x NY x NX grid, in strict name order, with a few scheduler
// entries. Words come from the sample word streams (sample_words/sample_words.h, one stream
// per carrier; an "<f8" element is the binary64 widening of its stream word), except that
// elements 1, 2 and 3 of every carrier of at least four elements hold a NaN with payload
// bits, a negative zero and a subnormal, which a restart must carry back bit for bit.

struct CartesianSampleGrid {
    std::uint64_t nz = 1;
    std::uint64_t ny = 1;
    std::uint64_t nx = 1;
};

// Each extent must be 1 through this, so the staggered extents fit the contract's i32 bounds.
inline constexpr std::uint64_t cartesian_sample_max_extent = 2147483646;

inline constexpr std::uint32_t sample_f4_special_words[3] = {0x7fa5a5a5, 0x80000000, 0x007fffff};
inline constexpr std::uint64_t sample_f8_special_words[3] = {0x7ff5a5a5a5a5a5a5, 0x8000000000000000,
                                                             0x000fffffffffffff};

inline constexpr std::string_view cartesian_sample_arena_name = "cartesian-sample.f32le";

std::string cartesian_sample_inventory(const CartesianSampleGrid& grid);
std::string cartesian_sample_scheduler();

// Writes INVENTORY.json, SCHEDULER.json and cartesian-sample.f32le into an existing
// directory, each created new; on a refusal the files this call created are removed.
Result<void> write_cartesian_sample_state(std::string_view directory, const CartesianSampleGrid& grid);
