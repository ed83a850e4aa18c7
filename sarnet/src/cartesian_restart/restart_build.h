#pragma once

#include <cstdint>
#include <string>

#include "cartesian_restart/restart_inventory.h"
#include "forecast/forecast_clock.h"

// What `dorvish build` hands to the build once its arguments are converted: paths and
// RAW_SHA as given (the build checks them), the values the command line already read, and
// the scheduler blob's bytes as read, not yet validated.
struct RestartBuildInputs {
    std::string raw_arena_path;
    std::string output_path;
    std::string raw_sha256;
    std::uint64_t domainlocx_f64_bits = 0;  // finite
    std::uint64_t domainlocy_f64_bits = 0;  // finite
    std::uint64_t mass1_f64_bits = 0;       // finite
    RestartInventory inventory;
    ForecastClock clock;
    std::uint64_t physics_step = 0;
    std::uint64_t solve3_step = 0;
    std::string scheduler_bytes;  // at most one byte past the cap
};
