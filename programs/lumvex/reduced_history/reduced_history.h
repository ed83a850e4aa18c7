#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/large_bytes.h"
#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// A reduced history frame leaves out the full pressure prs and the w-face height zf and
// carries what they are computed from: pp3d at full extent, the base-state column base.pi0
// and the one height profile metrics.zf_profile. This module computes the two omitted
// carriers word for word as CM1 r21.1 does, in binary32 with the C library's powf, so a
// reader can show them like any carrier of the frame. Nothing is written back.

inline constexpr std::string_view reduced_history_profile_id = "kz3.cartesian-history-reconstructible-omitted/v1";

// The omitted carriers as messages list them: ["prs", "zf"].
std::string reduced_history_omitted_list();

using CarrierWords = std::vector<std::uint32_t, LargeBytesAllocator<std::uint32_t>>;

struct ReconstructedCarrier {
    ArraySpec spec;
    CarrierWords values;          // binary32 bit patterns, slowest axis first, x fastest
    std::string_view provenance;  // how the words were computed
};

// prs, then zf, from the contract's specs and the frame's carriers. Refusals read
// "I/O error: {}", except those of new_array_spec, which pass up unchanged.
Result<std::vector<ReconstructedCarrier>> reconstruct_reduced_history(std::string_view profile_id,
                                                                      std::span<const ArraySpec> array_specs,
                                                                      std::span<const ArrayCarrier> arrays);

// The words of the one-dimensional carrier `name`, which must hold exactly `levels` words.
Result<std::span<const std::uint32_t>> read_reduced_column(std::span<const ArraySpec> array_specs,
                                                           std::span<const ArrayCarrier> arrays, std::string_view name,
                                                           std::uint64_t levels);

// The declared texts of one rebuilt carrier.
struct RebuiltCarrierTexts {
    std::string_view name, meaning, units, stagger, provenance;
};
Result<ArraySpec> rebuilt_carrier_spec(const RebuiltCarrierTexts& texts, std::vector<std::int32_t> bounds,
                                       std::vector<std::uint64_t> shape);
