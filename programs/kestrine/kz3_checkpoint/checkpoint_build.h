#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "forecast/artifact_container.h"
#include "forecast/forecast_clock.h"
#include "kz3_checkpoint/capture_selection.h"
#include "kz3_checkpoint/operator_manifest.h"
#include "kz3_checkpoint/source_identities.h"

// kestrine build: every input is checked before any output exists, then the checkpoint
// is published as a new .cm1fcp file.
struct BuildInputs {
    std::string_view raw_arena_path;
    std::string_view output_path;
    std::string_view raw_sha;  // as typed
    std::uint64_t mass1_f64_bits = 0;
    CaptureSelection selection;
    SourceIdentities source;
    OperatorManifest manifest;
    ForecastClock clock;
    std::uint64_t completed_transitions = 0;
    std::string scheduler_extension_bytes;
};

struct BuildOutcome {
    PublishedForecastArtifact published;
    std::string raw_arena_sha256;
    std::string operator_manifest_sha256;
    SourceIdentities source;
    std::uint64_t raw_arena_nbytes = 0;
    std::uint64_t completed_transitions = 0;
};

Result<BuildOutcome> build_forecast_checkpoint(BuildInputs inputs);

// The build receipt "kz3.forecast-checkpoint-receipt/v1". Cannot fail.
std::string build_receipt_json(const BuildOutcome& outcome);
