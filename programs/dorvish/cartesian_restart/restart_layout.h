#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cartesian_restart/restart_inventory.h"
#include "forecast/forecast_contract.h"
#include "json/json.h"

// The restart layout "kz3.cartesian-restart-layout/v1": what the producing runtime must dump
// before any capture (every carrier's dtype, shape, byte count and offset in the raw arena,
// the arena size) and the digests build, inspect and restore will pin. The carrier entries
// and fixed texts here are the ones the build receipt and the restore documents repeat.

inline constexpr std::string_view restart_carrier_abi = "kz3.cartesian-restart-carriers/v1";
inline constexpr std::string_view restart_capture_phase = "post-solve3-completed-large-step";
inline constexpr std::string_view restart_restore_phase = "before-the-next-large-step";
inline constexpr std::string_view restart_claim_limit =
    "exact post-solve3 completed-large-step persistence and raw-bit restore of the declared Cartesian registry "
    "inventory, its clock, its domain-location integral and its dry-mass reference; the inventory itself is "
    "declared by the producing runtime and bound by hash, so this artifact proves byte identity and configuration "
    "identity, not that the declaring runtime enumerated every word its own next step reads";

// The layout's canonical JSON text; derivation refusals pass up unchanged.
Result<std::string> restart_layout_json(const RestartInventory& inventory);

// One carrier entry: dtype and shape as the inventory declares them, the contract's name.
JsonValue restart_carrier_entry(const RestartCarrier& carrier, std::string_view name, std::uint64_t nbytes,
                                std::uint64_t offset_nbytes);

// The canonical text of every restart document (layout, receipts, restore manifest).
std::string restart_json_text(const JsonValue& value);

std::string layout_byte_count_overflow_error();
