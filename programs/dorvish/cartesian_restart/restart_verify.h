#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cartesian_restart/restart_inventory.h"
#include "forecast/artifact_reader.h"

// The one gate through which dorvish reads a Cartesian restart artifact. The caller names
// three digests it recorded apart from the file: the contract, the whole artifact and the
// inventory of the live registry. The artifact passes only if it is a checkpoint of the
// restart profile, byte for byte the recorded file, carries that very inventory and a
// valid scheduler blob, and its contract is exactly the one its own inventory derives.

struct VerifiedRestartArtifact {
    ForecastArtifact artifact;  // owns the file's bytes; its carriers view them
    RestartInventory inventory;
    std::string scheduler_bytes;  // validated
};

// Pin forms first (ARTIFACT_SHA, INVENTORY_SHA, then the reader's CONTRACT_SHA), so no
// file is touched for a malformed pin; then the kind-generic reader pinned to
// CONTRACT_SHA, the profile, the whole-file digest, both blobs, the registry, and the
// contract rebuilt from the embedded inventory. Messages pass up without added context.
Result<VerifiedRestartArtifact> verify_restart_artifact(std::string_view path, std::string_view contract_sha256,
                                                        std::string_view artifact_sha256,
                                                        std::string_view inventory_sha256);

// A copy of the named component blob's bytes, or "Cartesian restart artifact lacks blob {}".
Result<std::string> find_restart_blob(const ForecastArtifact& artifact, std::string_view name);
