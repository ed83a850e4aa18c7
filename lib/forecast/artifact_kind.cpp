/*
 * Holds the two constant kind descriptions, each with its magic, kind word, schema, capability,
 * claim limit and file ending, and selects one by kind. The authority digest comes from the
 * deployment pins.
 */
#include "forecast/artifact_kind.h"

#include "deployment/pins.h"

namespace {

constexpr ArtifactKindInfo checkpoint_info = {
    {'C', 'M', '1', 'F', 'C', 'P', '1', '\0'},
    "forecast-checkpoint",
    "nimbrel-cm1.forecast-checkpoint/generic-v1",
    "caller-contracted-complete-step-forecast-state",
    "deterministic generic complete-step carrier/scalar/component envelope only; semantic CM1 inventory completeness "
    "is exactly the supplied contract, and live CUDA capture/restore plus uninterrupted/resumed trajectory identity "
    "remain deferred",
    ".cm1fcp",
};

constexpr ArtifactKindInfo history_info = {
    {'C', 'M', '1', 'F', 'H', 'S', '1', '\0'},
    "forecast-history",
    "nimbrel-cm1.forecast-history/generic-v1",
    "caller-contracted-observational-forecast-frame",
    "deterministic generic observational forecast frame only; semantic field selection is exactly the supplied "
    "contract, and live CUDA capture, NetCDF compatibility, weather rendering, and trajectory validation remain "
    "deferred",
    ".cm1fhs",
};

}  // namespace

const ArtifactKindInfo& artifact_kind_info(ArtifactKind kind) {
    // Any value other than history yields the checkpoint description.
    return kind == ArtifactKind::history ? history_info : checkpoint_info;
}

std::string_view forecast_authority_sha256() { return deployment_pins::cm1_r21_1_tarball_sha256; }
