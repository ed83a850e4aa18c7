#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cartesian_restart/restart_inventory.h"
#include "forecast/forecast_contract.h"

// The forecast contract of a Cartesian restart, derived from its inventory alone: the same
// inventory bytes always give the same contract, and the contract's SHA-256 pins them
// (its execution identity is the inventory's SHA-256, its config the inventory's
// identity_sha256). One float32 array per inventory carrier, in inventory order; a "<f8"
// carrier gets one more axis of extent 2, so its binary64 elements travel as word pairs.

inline constexpr std::string_view restart_profile_id = "kz3.cartesian-restart/v1";
inline constexpr std::string_view restart_inventory_blob_name = "cartesian_restart_inventory";
inline constexpr std::string_view restart_scheduler_blob_name = "cartesian_restart_scheduler";
inline constexpr std::string_view restart_inventory_schema = "kz3.cartesian-restart-inventory/v1";
inline constexpr std::string_view restart_scheduler_schema = "kz3.cartesian-restart-scheduler/v1";

// The eight scheduler scalars every restart carries, in contract (name) order.
struct RestartScalarRow {
    std::string_view name;
    SchedulerScalarType type;
};
inline constexpr RestartScalarRow restart_scalar_rows[] = {
    {"completed_large_steps", SchedulerScalarType::u64}, {"completed_physics_step", SchedulerScalarType::u64},
    {"completed_solve3_step", SchedulerScalarType::u64}, {"domainlocx_m", SchedulerScalarType::f64_bits},
    {"domainlocy_m", SchedulerScalarType::f64_bits},     {"large_step_boundary", SchedulerScalarType::boolean},
    {"mass1_f64", SchedulerScalarType::f64_bits},        {"quiescent_capture", SchedulerScalarType::boolean},
};

// Byte counts of the carriers and of their raw arena (total_array_nbytes over the contract's
// array specs), in whole binary32 words: "Cartesian carrier {} shape overflows", "Cartesian
// carrier byte count overflows" from 2^60 words on (leaving room for the sums callers make),
// "Cartesian arena byte total overflows".
inline constexpr ArrayByteRule cartesian_carrier_bytes{
    (std::uint64_t{1} << 60) - 1, "Cartesian carrier {} shape overflows", "Cartesian carrier byte count overflows",
    "Cartesian arena byte total overflows"};

// Refusals come from the carrier name rule, "Cartesian extent does not fit i32", the array
// size rule, the cross-category name rule and the contract byte total, in that order.
Result<ForecastContract> derive_restart_contract(const RestartInventory& inventory);

// new_forecast_contract with the restart profile id.
Result<ForecastContract> new_restart_contract(std::string config_sha256, std::string execution_identity_sha256,
                                              std::vector<ArraySpec> array_specs,
                                              std::vector<SchedulerScalarSpec> scheduler_scalar_specs,
                                              std::vector<ComponentBlobSpec> component_blob_specs);
