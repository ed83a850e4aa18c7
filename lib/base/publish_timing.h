#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

// Phase timings of a publication, recorded only when NIMBREL_CM1_PUBLISH_TIMING is
// exactly "1" (decided once per process). Nothing reads the list back: no output, file
// or exit status depends on the switch.
struct PublishTimingRecord {
    std::string_view phase;  // static text
    double seconds = 0.0;
    std::uint64_t bytes = 0;
};

bool read_publish_timing_switch();
void init_publish_timing_switch();
void record_publish_timing(std::string_view phase, std::uint64_t bytes, double seconds);

// Seconds on the monotonic clock since `start`; 0 when the clock reads earlier.
using PhaseStart = std::chrono::steady_clock::time_point;
inline PhaseStart start_phase() { return std::chrono::steady_clock::now(); }
double seconds_since(PhaseStart start);
