#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "forecast/artifact_reader.h"
#include "kz3_checkpoint/checkpoint_identity.h"
#include "kz3_checkpoint/operator_manifest.h"

// kestrine inspect: proves one checkpoint is exactly the artifact its caller expects and
// that everything inside it is what this tool would seal. Restore starts from its result.
struct CheckpointInspection {
    ForecastArtifact artifact;
    CheckpointIdentity identity;
    OperatorManifest manifest;
    std::string scheduler_extension;
    std::string raw_arena_sha256;
    std::uint64_t completed = 0;
    std::uint64_t mass1_f64_bits = 0;
};

struct InspectExpectations {
    std::string_view contract_sha;
    std::string_view artifact_sha;
    std::string_view product_manifest_sha;
    std::string_view operator_manifest_sha;
};

Result<CheckpointInspection> inspect_forecast_checkpoint(std::string_view path, const InspectExpectations& expect);

using BlobInventory = std::map<std::string_view, const ComponentBlob*>;
Result<const ComponentBlob*> find_component_blob(const BlobInventory& blobs, std::string_view name,
                                                 std::string_view schema);
