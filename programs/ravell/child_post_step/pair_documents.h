#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "child_post_step/child_operator_manifest.h"
#include "child_post_step/pair_family.h"
#include "child_post_step/pair_identity.h"
#include "forecast/artifact_container.h"
#include "json/json.h"

// The two JSON documents of a pair directory (manifest.json, receipt.json), the reader of
// the manifest, and the pair receipt that publish and inspect print. Written documents
// hold exactly their canonical text; the receipt binds the manifest by the SHA-256 of
// its written bytes.
namespace child_post_step {

inline constexpr std::string_view pair_checkpoint_file = "checkpoint.cm1fcp";
inline constexpr std::string_view pair_history_file = "history.cm1fhs";
inline constexpr std::string_view pair_manifest_file = "manifest.json";
inline constexpr std::string_view pair_receipt_file = "receipt.json";

// The path of `file` in a directory being written, for the writers that take a path.
inline std::string in_staging(const std::string& staging_path, std::string_view file) {
    return staging_path + "/" + std::string(file);
}

// What the printed receipt is built from: publish fills it from its publications,
// inspect from what it verified.
struct PairReceiptFacts {
    PublishedForecastArtifact checkpoint;
    PublishedForecastArtifact history;
    std::string manifest_sha256;
    std::string receipt_sha256;
    std::string checkpoint_raw_sha256;
    std::string history_raw_sha256;
    std::string operator_manifest_sha256;
    std::string scheduler_extension_sha256;
    PairDomain domain;
    std::uint64_t step = 0;
};

// {artifact_nbytes, artifact_sha256, contract_sha256, file, payload_sha256, raw_arena_sha256}
JsonValue artifact_entry_json(const PublishedForecastArtifact& artifact, std::string_view raw_arena_sha256,
                              std::string_view file);

// The 13-key manifest object of the domain's family.
JsonValue pair_manifest_json(const PairDomain& domain, const PublishedForecastArtifact& checkpoint,
                             const PublishedForecastArtifact& history, std::string_view checkpoint_raw_sha256,
                             std::string_view history_raw_sha256, double mass1,
                             const ChildOperatorManifest& operator_manifest,
                             std::string_view scheduler_extension_sha256, const PairSourceBlock& source);

// The 12-key receipt object; its step is the checkpoint's.
JsonValue pair_receipt_json(PairFamily family, std::string_view manifest_sha256,
                            const PublishedForecastArtifact& checkpoint, std::string_view history_artifact_sha256,
                            std::string_view checkpoint_raw_sha256, std::string_view history_raw_sha256,
                            std::string_view operator_manifest_sha256, std::string_view scheduler_extension_sha256);

// The 14-key printed receipt as canonical text, without a line feed.
std::string pair_receipt_text(const PairReceiptFacts& facts);

}  // namespace child_post_step
