#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "child_post_step/child_full_state.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_family.h"
#include "forecast/forecast_frame.h"
#include "json/json.h"

// Where a pair came from and what binds its two artifacts: the source block (the child
// full state's digests, or the idealized source authority's), the pair identity document
// that the checkpoint and the history frame both carry as a component blob, and the
// component blobs themselves.
namespace child_post_step {

// The source of the captured child: a child full state (real family) or the idealized
// source authority.
using ChildPairSource = std::variant<ChildFullState, IdealizedSourceAuthority>;

// What a pair manifest records of an idealized source.
struct IdealizedSourceBlock {
    std::string initial_mass_f64_bits;  // as written
    std::string sha256;
    std::string vorn_library_sha256;
    std::string sounding_sha256;
};

// A source as a manifest records it: the real family's six texts are a ChildFullState.
using PairSourceBlock = std::variant<ChildFullState, IdealizedSourceBlock>;

PairSourceBlock pair_source_block(const ChildPairSource& source);

// The six-member source block; two sources are the same when these texts are.
JsonValue child_source_json(const PairSourceBlock& block);
JsonValue child_source_json(const ChildPairSource& source);

// The family's source block key: "source_full_state" or "source_idealized_authority".
std::string_view source_block_key(PairFamily family);

// The 13-member pair identity object; the four digests are copied unchanged.
JsonValue child_post_step_identity_json(const PairDomain& domain, const ChildPairSource& source,
                                        std::string_view operator_manifest_sha256,
                                        std::string_view scheduler_extension_sha256,
                                        std::string_view checkpoint_raw_sha256, std::string_view history_raw_sha256);

// The component blobs of one artifact of the pair, in the contracts' declaration order:
// the identity text, the operator manifest and scheduler extension bytes as read, and for
// the idealized family the authority file's bytes. The blobs view the arguments.
std::vector<ComponentBlob> pair_component_blobs(PairFamily family, const ChildPairSource& source,
                                                std::string_view identity_text,
                                                std::string_view operator_manifest_bytes,
                                                std::string_view scheduler_extension_bytes);

// The named blob of a decoded artifact when its schema is the expected one: "child
// component blob {} is missing", "child component blob {} schema changed".
Result<const ComponentBlob*> find_child_component_blob(std::span<const ComponentBlob> blobs, std::string_view name,
                                                       std::string_view schema);

}  // namespace child_post_step
