#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "carrier_names/checkpoint_carrier_names.h"
#include "child_post_step/child_raw_arena.h"
#include "child_post_step/pair_family.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_frame.h"

// What makes two raw arenas of one completed large step a pair: the clock and mass ledger
// of the step, and plausibility checks of each arena's carriers (every word finite, sign
// rules, duplicate carriers raw-bit identical, the history's static carriers pinned by
// SHA-256). Publication runs them before anything is written, inspection again over what
// it decoded. Every verdict is taken on bit patterns.
namespace child_post_step {

inline constexpr std::uint64_t child_dt_f64_bits = 0x3fe0000000000000;  // 0.5 s

// The history's sign rules, the history carriers pinned by SHA-256 and the carriers both
// arenas hold, each in checking order; the checkpoint's sign rules and raw-bit identical
// twins are the library's checkpoint carrier names.
inline constexpr std::array<std::string_view, 3> child_history_positive{"prs", "rho", "rf"};
inline constexpr std::array<std::string_view, 2> child_history_not_negative{"q3d", "closure.tkea"};

inline constexpr std::array<std::string_view, 3> child_static_carriers{"terrain_msl", "zf", "total_geopotential_zf"};
inline constexpr std::array<std::string_view, 10> child_overlap_carriers{"closure.tkea", "pp3d", "prs", "q3d", "rf",
                                                                         "rho",          "th3d", "u3d", "v3d", "w3d"};

// dt exactly 0.5 s, a step above 0, a model time of exactly step x dt (by bits), and a
// finite positive mass1 (positive subnormals pass), checked in that order.
Result<void> check_child_clock(const ForecastClock& clock, double mass1);

// The carriers by name when there are exactly `expected_count` of them, all named apart;
// else "child {label} array inventory changed".
Result<std::map<std::string_view, const ArrayCarrier*>> index_child_carriers(std::span<const ArrayCarrier> carriers,
                                                                             std::size_t expected_count,
                                                                             std::string_view label);

// The 37 checkpoint carriers: finite words, then the positive and not-negative tables,
// then the six duplicate pairs raw-bit identical.
Result<void> check_child_checkpoint_carriers(const ChildRawArena& arena);

// The 13 history carriers: finite words, the sign tables, then each static carrier's
// SHA-256 (taken from the arena's per-carrier digests) against the family's pin.
Result<void> check_child_history_carriers(const ChildRawArena& arena, PairFamily family);

// The family's pin of one static carrier (a deployment constant).
std::string_view child_static_carrier_sha256(PairFamily family, std::string_view name);

}  // namespace child_post_step
