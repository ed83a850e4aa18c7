#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "kz3_checkpoint/capture_selection.h"
#include "kz3_checkpoint/source_identities.h"

// The checkpoint identity "kz3.forecast-checkpoint-identity/v1", sealed as the kz3_identity
// blob. Reading it back and rebuilding it must reproduce the blob byte for byte, so every
// member the reader does not take apart is pinned by that comparison.
struct CheckpointIdentity {
    CaptureSelection selection;
    SourceIdentities source;
    std::string raw_arena_sha256;
    std::string operator_manifest_sha256;
    std::string scheduler_extension_sha256;
};

JsonValue identity_document(const CaptureSelection& selection, const SourceIdentities& source,
                            std::string_view raw_arena_sha256, std::string_view operator_manifest_sha256,
                            std::string_view scheduler_extension_sha256);

Result<CheckpointIdentity> parse_checkpoint_identity(std::string_view bytes);
