#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "wind_speed/brosk_options.h"

// brosk: the mass-point horizontal wind speed of a sealed forecast checkpoint, written as
// one little-endian float32 volume and a GrADS control file naming it.

inline constexpr int brosk_usage_status = 2;    // anything found in the arguments
inline constexpr int brosk_runtime_status = 1;  // anything after the arguments were accepted

struct BroskFailure {
    int status = brosk_usage_status;
    std::string message;  // printed alone, no program prefix
};

// The whole program: the words after the program name in; out the text to print on
// standard output (usage, interface name or summary line, without line feed) or the
// failure with its exit status.
std::expected<std::string, BroskFailure> run_brosk(std::span<const std::string_view> words);

// The runtime stage on checked options: output checks, decode, carriers, speed, the data
// file, the control file; returns the summary line.
Result<std::string> export_wind_speed(const BroskOptions& options);
