/*
 * Holds the fixed table of five checkpoint profiles, looked up by the enum's integer value, with
 * each profile's species order and carrier count. It also builds the JSON fragments that
 * checkpoint documents share: the pinned upstream source digests, the transition ABI names and the
 * six state aliases. None of these depend on the selection, so each call returns the same content.
 */
#include "kz3_checkpoint/checkpoint_profile.h"

#include <array>
#include <string>

#include "base/fatal.h"
#include "deployment/pins.h"

namespace {

// The species arrays have static storage, so the spans stored in each ProfileRow never dangle.
constexpr std::array<std::string_view, 6> wsm6_species{"qv", "qc", "qr", "qi", "qs", "qg"};
constexpr std::array<std::string_view, 10> morrison_species{"qv", "qc",  "qr",  "qi",  "qs",
                                                            "qg", "nci", "ncs", "ncr", "ncg"};
constexpr std::array<std::string_view, 8> thompson_species{"qv", "qc", "qr", "qi", "qs", "qg", "nci", "ncr"};
constexpr std::array<std::string_view, 9> wdm6_species{"qv", "qc", "qr", "qi", "qs", "qg", "ncn", "ncc", "ncr"};
constexpr std::array<std::string_view, 11> thompson_aerosol_species{"qv",  "qc",  "qr",  "qi",   "qs",  "qg",
                                                                    "nci", "ncr", "ncc", "nwfa", "nifa"};

// Rows must stay in enum order, because profile_row indexes this array by the enum's integer. The
// restore test expects the WSM6 row's carrier count of 37.
const std::array<ProfileRow, checkpoint_profile_count> profile_rows{{
    {"kz3-real-100m-forecast/v1", "WSM6", "wsm6-mp6", wsm6_species, 37},
    {"kz3-real-100m-forecast-morrison/v1", "Morrison", "morrison-mp10", morrison_species, 39},
    {"kz3-real-100m-forecast-thompson/v1", "Thompson", "thompson-mp8", thompson_species, 37},
    {"kz3-real-100m-forecast-wdm6/v1", "WDM6", "wdm6-mp16", wdm6_species, 37},
    {"kz3-real-100m-forecast-thompson-aerosol/v1", "Thompson aerosol-aware", "thompson-aerosol-mp28",
     thompson_aerosol_species, 39},
}};

// Copies each view into an owned string, so the JSON does not depend on where the views point.
JsonValue string_members(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    JsonValue object = json_object();
    for (const auto& [key, value] : pairs)
        json_object_add(object, std::string(key), json_string(std::string(value)));
    return object;
}

}  // namespace

const ProfileRow& profile_row(CheckpointProfile profile) {
    const auto index = static_cast<std::size_t>(profile);
    // Catches enum values made by casting an out-of-range integer, for example 5 or more.
    if (index >= profile_rows.size()) fatal_invariant("checkpoint profile is one of the five of the table");
    return profile_rows[index];
}

// Ties checkpoints to the upstream sources by the digests pinned in the deployment table, not by
// text written here.
JsonValue authority_document() {
    const std::array<std::pair<std::string_view, std::string_view>, 4> sources{{
        {"src/cm1.F", deployment_pins::cm1_r21_1_src_cm1_f_sha256},
        {"src/solve1.F", deployment_pins::cm1_r21_1_src_solve1_f_sha256},
        {"src/solve2.F", deployment_pins::cm1_r21_1_src_solve2_f_sha256},
        {"src/solve3.F", deployment_pins::cm1_r21_1_src_solve3_f_sha256},
    }};
    JsonValue document = json_object();
    json_object_add(document, "model", json_string("CM1"));
    json_object_add(document, "release", json_string("r21.1"));
    json_object_add(document, "source_sha256", string_members(sources));
    json_object_add(document, "tarball_sha256", json_string(std::string(deployment_pins::cm1_r21_1_tarball_sha256)));
    return document;
}

// Fixed ABI names, the same for every profile.
JsonValue transition_contracts_document() {
    const std::array<std::pair<std::string_view, std::string_view>, 7> contracts{{
        {"initialized_product_carrier_abi", "nimbrel-cm1.cuda-initialized-product-carriers/v1"},
        {"wsm6_bridge_abi", "nimbrel-cm1.eqtset2-wsm6-bridge/v1"},
        {"wsm6_carrier_abi", "nimbrel-cm1.initialized-product-eqtset2-wsm6-restart-carriers/v1"},
        {"wsm6_component_abi", "nimbrel-cm1.tesk-wsm6-component/v1"},
        {"wsm6_geopotential_carrier_abi", "nimbrel-cm1.tesk-wsm6-total-geopotential/v1"},
        {"wsm6_in_memory_restart_schema", "nimbrel-cm1.initialized-product-eqtset2-wsm6-restart/v1"},
        {"wsm6_transition_abi", "nimbrel-cm1.initialized-product-eqtset2-wsm6-transition/v1"},
    }};
    return string_members(contracts);
}

// Emits one object per name, for example alias "state.rho" for canonical "rho".
JsonValue aliases_document() {
    constexpr std::array<std::string_view, 6> canonical_names{"pp3d", "prs", "q3d", "rho", "rr", "th3d"};
    JsonValue aliases = json_array();
    for (const std::string_view name : canonical_names) {
        JsonValue alias = json_object();
        json_object_add(alias, "alias", json_string("state." + std::string(name)));
        json_object_add(alias, "canonical", json_string(std::string(name)));
        json_object_add(alias, "relation", json_string("same live allocation and exact byte span"));
        aliases.elements.push_back(std::move(alias));
    }
    return aliases;
}
