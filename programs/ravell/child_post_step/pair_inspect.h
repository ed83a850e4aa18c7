#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "child_post_step/child_operator_manifest.h"
#include "child_post_step/pair_documents.h"
#include "child_post_step/pair_identity.h"
#include "child_post_step/pair_manifest_reader.h"
#include "forecast/artifact_reader.h"

// Inspection of a published pair against digests the caller holds independently: every
// file is pinned, both artifacts are read and verified, and everything that can be
// derived again (the embedded blobs, the contracts, the raw arenas, the identity
// document, the manifest and the receipt) is derived again and compared byte for byte.
// Nothing is written.
namespace child_post_step {

// The five SHA-256 texts given beside the pair directory.
struct PairPins {
    std::string_view manifest_sha256;
    std::string_view receipt_sha256;
    std::string_view checkpoint_artifact_sha256;
    std::string_view history_artifact_sha256;
    std::string_view operator_sha256;
};

// What one artifact of a pair carries as component blobs; the texts are copies.
struct EmbeddedIdentities {
    std::string identity_bytes;
    ChildOperatorManifest operator_manifest;
    std::string scheduler_extension_bytes;
    std::optional<std::string> authority_bytes;  // idealized family only
};

// A verified pair: the facts inspect prints, with both decoded artifacts (restore writes
// from these, never from a second read of the files).
struct InspectedPair {
    PairReceiptFacts facts;
    ForecastArtifact checkpoint;
    ForecastArtifact history;
};

// The inspection's steps in their fixed order; the first failure is the refusal.
Result<InspectedPair> inspect_pair_artifacts(const ChildPairSource& source, std::string_view pair_directory,
                                             const PairPins& pins, const PairDomain& domain);

// The same, keeping only the facts.
Result<PairReceiptFacts> inspect_pair(const ChildPairSource& source, std::string_view pair_directory,
                                      const PairPins& pins, const PairDomain& domain);

// The family's three (real) or four (idealized) blobs, each with its schema; the operator
// manifest is pinned by `operator_manifest_sha256` and parsed, the scheduler extension
// parsed: "child post-step component blob inventory changed", or the refusals of the
// blob finder and the parsers.
Result<EmbeddedIdentities> read_embedded_identities(std::span<const ComponentBlob> blobs,
                                                    std::string_view operator_manifest_sha256, PairFamily family);

// The history's blobs read as the checkpoint's and equal to them byte for byte: "child
// checkpoint/history embedded identities differ".
Result<void> check_history_identities(std::span<const ComponentBlob> history_blobs,
                                      const EmbeddedIdentities& checkpoint, PairFamily family);

// For an idealized source, the embedded authority equal byte for byte to the file the
// source was loaded from: "embedded idealized authority differs from its independent
// source". A real source has nothing to compare.
Result<void> check_embedded_authority(const EmbeddedIdentities& embedded, const ChildPairSource& source);

// True when both sources give the same canonical source block.
bool same_pair_source(const PairSourceBlock& recorded, const ChildPairSource& given);

// The clocks, the mass ledger, the safe cadence, every carrier check, the raw arenas
// against the manifest, their accounting, and the embedded scheduler extension and
// identity document against what they are derived from.
Result<void> check_pair_state(const ForecastArtifact& checkpoint, const ForecastArtifact& history,
                              const PairDomain& domain, const PairManifest& manifest, const ChildPairSource& source,
                              std::string_view operator_manifest_sha256, std::string_view scheduler_extension_bytes,
                              std::string_view identity_bytes);

// The stored receipt equal to the one rebuilt from the manifest pin, both artifacts'
// facts and the manifest: "child post-step receipt semantics changed".
Result<void> check_receipt_semantics(PairFamily family, std::string_view manifest_sha256,
                                     const PublishedForecastArtifact& checkpoint,
                                     const PublishedForecastArtifact& history, const JsonValue& stored_receipt,
                                     const PairManifest& manifest);

// The stored manifest equal to the one publish writes for these artifacts and this
// source: "child post-step manifest semantics changed".
Result<void> check_manifest_semantics(const PairDomain& domain, const JsonValue& stored_manifest,
                                      const PublishedForecastArtifact& checkpoint,
                                      const PublishedForecastArtifact& history, const PairManifest& manifest,
                                      const ChildOperatorManifest& operator_manifest);

}  // namespace child_post_step
