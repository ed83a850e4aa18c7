#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "json/json.h"

// The five microphysics variants of the real 100 m forecast that a checkpoint can carry,
// and the fixed texts every checkpoint document repeats.
enum class CheckpointProfile : std::uint8_t { wsm6 = 0, morrison = 1, thompson = 2, wdm6 = 3, thompson_aerosol = 4 };

inline constexpr std::size_t checkpoint_profile_count = 5;

struct ProfileRow {
    std::string_view profile_id;
    std::string_view family_name;
    std::string_view microphysics_key;
    std::span<const std::string_view> species_order;  // rows of the packed carriers, first row first
    std::size_t carrier_count;
};

const ProfileRow& profile_row(CheckpointProfile profile);

inline constexpr std::string_view kz3_carrier_abi = "kz3.forecast-checkpoint-carriers/v1";
inline constexpr std::string_view kz3_model_name = "KZ3";
inline constexpr std::string_view kz3_capture_phase = "post-large-step";
inline constexpr std::string_view kz3_restore_phase = "before-next-large-step";
inline constexpr std::string_view kz3_claim_limit =
    "exact post-large-step KZ3 carrier/cadence persistence and raw-bit restore only; padded prognostic halos, "
    "stage-held tendencies, acoustic/advection/closure scratch, tke3d/tketen, live scheduler wiring, "
    "uninterrupted/resumed trajectory identity, forecast skill, tornado, and model validation remain unclaimed";

// The upstream CM1 r21.1 sources the port derives from, as digests of the deployment table.
JsonValue authority_document();
// The model port's transition ABIs; the same for every profile.
JsonValue transition_contracts_document();
// The six names under which the port also addresses a carrier, as an array of objects.
JsonValue aliases_document();
