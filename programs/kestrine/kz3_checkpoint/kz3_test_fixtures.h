#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/artifact_container.h"
#include "forecast/forecast_frame.h"
#include "kz3_checkpoint/capture_selection.h"
#include "kz3_checkpoint/source_identities.h"
#include "test_support/test_support.h"

// Small documents shared by the kestrine tests.

// The authority digests this build was made with, as the deployment table that the
// independent contract generator (independent_contract_oracle.py) reads.
std::string authority_pins_table();

// A valid operator manifest: 22 operators, each digest the SHA-256 of its name and `salt`.
std::string sample_operator_manifest_text(std::string_view salt = "");

// A valid scheduler extension with the given canonical entries object text.
std::string scheduler_extension_text(std::string_view entries_object = "{}");

// A checkpoint of a small bounded crop, assembled exactly as build assembles one, so a
// test can tamper with any part and reseal it through the publisher.
struct SmallCheckpoint {
    CaptureSelection selection;
    ForecastContract contract;
    ForecastFrameValues frame;  // published as frame_view(frame)
    std::string manifest_sha256;
    std::string raw_sha256;
};

SmallCheckpoint small_checkpoint(CaptureSelection selection = {0, 0, 2, 3, CheckpointProfile::wsm6,
                                                               CaptureAdmission::bounded_corrected_real_proof},
                                 const SourceIdentities& source = legacy_source_identities());

// Rebuilds the identity blob from the given digests (after a test changed one).
void reseal_identity(SmallCheckpoint& checkpoint, const SourceIdentities& source, std::string_view raw_sha256,
                     std::string_view manifest_sha256, std::string_view extension_sha256);

BlobValues& blob_named(ForecastFrameValues& frame, std::string_view name);
ArrayValues& carrier_named(ForecastFrameValues& frame, std::string_view name);

// The raw arena bytes of the frame's carriers, in frame (contract) order.
std::string raw_arena_bytes(const ForecastFrameValues& frame);

// Publishes to path and returns the facts; fails the test on a refusal.
PublishedForecastArtifact publish_for_test(const std::filesystem::path& path, const SmallCheckpoint& checkpoint);

// The names in a directory, for "nothing was left behind" checks.
