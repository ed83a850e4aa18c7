#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "forecast/float32_word_scan.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_frame.h"

// The safe boundary: after a completed large step and its physics transition, before the
// next one. Every verdict here is taken on bit patterns, so no compiler or FPU setting
// (flush-to-zero, contraction) can change it.

inline constexpr std::uint64_t kz3_dt_f64_bits = 0x3fe0000000000000;  // 0.5 s
inline constexpr std::size_t safe_boundary_carrier_count = 37;

Result<void> check_checkpoint_clock(const ForecastClock& clock, std::uint64_t completed_transitions);

// Finite words everywhere, sign rules on the named carriers, identical safe-boundary pairs.
Result<void> check_safe_boundary_carriers(std::span<const ArrayCarrier> carriers);

// The same verdicts from what a reader found while it hashed the carriers: a scan of each
// carrier's words and, where given, each carrier's SHA-256 (one per carrier, list order).
// Only a rule that the scans show broken, or a pair whose digests differ, looks at the
// words again, so a verified checkpoint is not read a second time.
Result<void> check_safe_boundary_carriers(std::span<const ArrayCarrier> carriers,
                                          std::span<const Float32WordScan> scans, std::span<const std::string> sha256s);

// The sixteen typed scheduler scalars of a checkpoint built at the safe boundary.
Result<std::vector<SchedulerScalarValue>> build_scheduler_state(std::uint64_t step, std::uint64_t completed_transitions,
                                                                std::uint64_t mass1_f64_bits);

struct SchedulerReadBack {
    std::uint64_t completed = 0;  // equal to the clock step and to every counter
    std::uint64_t mass1_f64_bits = 0;
};
Result<SchedulerReadBack> read_scheduler_state(std::span<const SchedulerScalarValue> values, std::uint64_t step);

// Finite and greater than zero, judged on the bits (positive subnormals pass).
bool is_finite_positive_f64_bits(std::uint64_t bits);
