#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"
#include "cartesian_restart/restart_inventory.h"
#include "forecast/artifact_container.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// `dorvish build`: seals one Cartesian restart (the raw arena dumped after the solve3 stage
// of a completed large step, the inventory that declares it, the scheduler blob, the clock,
// the step counters, the domain-location integrals and the dry-mass reference) as one new
// checkpoint artifact. Every input is checked before the artifact is created, and the
// artifact is the only file a build ever creates.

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

struct RestartBuildResult {
    std::string raw_arena_sha256;  // RAW_SHA as given, equal to the arena's digest
    std::string inventory_sha256;
    PublishedForecastArtifact published;
    std::uint64_t raw_arena_nbytes = 0;
    std::uint64_t carrier_count = 0;  // inventory carriers
};

// The checks in their fixed order (RAW_SHA form, clock, counters, dry mass, domain
// location, scheduler blob, contract, raw arena), then the publication. A refusal leaves
// nothing on disk. `after_arena_size_check` is a seam for tests that change the arena
// under the reader.
Result<RestartBuildResult> build_restart_artifact(const RestartBuildInputs& inputs,
                                                  const std::function<void()>& after_arena_size_check = {});

// A frame blob viewing `bytes`, which must outlive it.
ComponentBlob new_component_blob(std::string_view name, std::string_view schema, std::string_view bytes);

// The build receipt "kz3.cartesian-restart-receipt/v1", canonical, without a line break.
std::string restart_receipt_json(const RestartBuildResult& result);
