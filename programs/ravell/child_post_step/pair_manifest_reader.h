#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "child_post_step/pair_family.h"
#include "child_post_step/pair_identity.h"
#include "json/json.h"

// The reader of a pair directory's manifest.json: exact key sets, fixed texts compared
// and dropped, digests checked for form. It proves nothing about the artifacts; inspect
// and restore compare what it returns with what they verify.
namespace child_post_step {

struct PairArtifactEntry {
    std::uint64_t artifact_nbytes = 0;
    std::string artifact_sha256;
    std::string contract_sha256;
    std::string payload_sha256;
    std::string raw_arena_sha256;
};

// What a pair manifest says beyond its fixed texts.
struct PairManifest {
    PairArtifactEntry checkpoint;
    PairArtifactEntry history;
    double mass1 = 0;
    std::uint64_t step = 0;
    PairSourceBlock source;
    std::string operator_manifest_sha256;
    std::string scheduler_extension_sha256;
};

// The manifest's checks in their fixed order for the domain's family; the first failure
// is the refusal. `claim_limit` and `operator_count` need only be present.
Result<PairManifest> read_pair_manifest(const JsonValue& manifest, const PairDomain& domain);

// One artifact entry; `label` is "checkpoint" or "history". The values are not compared
// with any artifact here.
Result<PairArtifactEntry> read_artifact_entry(const JsonValue& entry, std::string_view file, std::string_view label);

// The family's source block; a real block naming the superseded child manifest is refused.
Result<PairSourceBlock> read_pair_source_block(const JsonValue& block, PairFamily family);

}  // namespace child_post_step
