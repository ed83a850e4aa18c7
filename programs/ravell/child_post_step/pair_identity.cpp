/*
 * Builds the JSON that identifies a captured child pair and the component blobs both of its
 * artifacts carry. A ChildPairSource is first reduced to a PairSourceBlock: the full state passes
 * through, while the idealized authority is cut to four texts. child_source_json renders either
 * kind as a six-member object. child_post_step_identity_json nests that object under the family's
 * key, beside fixed capture values, the pair configuration and four caller-supplied digests.
 * pair_component_blobs lists the blobs to write, and find_child_component_blob finds one by name
 * and schema when they are read back.
 */
#include "child_post_step/pair_identity.h"

#include <algorithm>

#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_identity_documents.h"
#include "deployment/pins.h"

namespace child_post_step {

namespace {

// Written as the status of every idealized source block; it is a constant and not taken from the
// authority.
constexpr std::string_view admitted_idealized_status = "ADMITTED_SOURCE_AUDITED_CM1_R21_1_ISND7_IINIT1";

// The six members are the state's texts copied as they are, with no digest check here.
JsonValue full_state_json(const ChildFullState& state) {
    return json_object({
        {"base_wind_sha256", json_string(state.base_wind_sha256)},
        {"checkpoint_admission_sha256", json_string(state.checkpoint_admission_sha256)},
        {"directory", json_string(state.directory)},
        {"first_step_sha256", json_string(state.first_step_sha256)},
        {"manifest_sha256", json_string(state.manifest_sha256)},
        {"receipt_sha256", json_string(state.receipt_sha256)},
    });
}

// Schema and status are constants; only four members come from the block, so two blocks with the
// same four texts render identically.
JsonValue idealized_block_json(const IdealizedSourceBlock& block) {
    return json_object({
        {"initial_mass_f64_bits", json_string(block.initial_mass_f64_bits)},
        {"schema", json_string(idealized_source_authority_schema)},
        {"sha256", json_string(block.sha256)},
        {"sounding_sha256", json_string(block.sounding_sha256)},
        {"status", json_string(admitted_idealized_status)},
        {"vorn_library_sha256", json_string(block.vorn_library_sha256)},
    });
}

}  // namespace

// When the variant does not hold a ChildFullState it holds the authority, so the std::get below
// cannot throw. The authority's raw bytes are dropped here, and mass1_f64_bits becomes
// initial_mass_f64_bits.
PairSourceBlock pair_source_block(const ChildPairSource& source) {
    if (const auto* state = std::get_if<ChildFullState>(&source)) return *state;
    const auto& authority = std::get<IdealizedSourceAuthority>(source);
    return IdealizedSourceBlock{authority.mass1_f64_bits, authority.sha256, authority.vorn_library_sha256,
                                authority.sounding_sha256};
}

// Dispatches on the alternative held; a full state and an idealized block give differently keyed
// six-member objects.
JsonValue child_source_json(const PairSourceBlock& block) {
    if (const auto* state = std::get_if<ChildFullState>(&block)) return full_state_json(*state);
    return idealized_block_json(std::get<IdealizedSourceBlock>(block));
}

// Going through pair_source_block makes a source and its recorded block render the same, which is
// what lets same_pair_source compare them as text.
JsonValue child_source_json(const ChildPairSource& source) { return child_source_json(pair_source_block(source)); }

// Any family other than real gets the idealized key.
std::string_view source_block_key(PairFamily family) {
    return family == PairFamily::real ? "source_full_state" : "source_idealized_authority";
}

// The four digests are written as given. CM1 version, tarball pin, capture phase and model are
// fixed. The key of the source block follows domain.family, while its content follows the
// alternative `source` holds; nothing here checks that the two agree.
JsonValue child_post_step_identity_json(const PairDomain& domain, const ChildPairSource& source,
                                        std::string_view operator_manifest_sha256,
                                        std::string_view scheduler_extension_sha256,
                                        std::string_view checkpoint_raw_sha256, std::string_view history_raw_sha256) {
    const PairFamilyInfo& info = pair_family_info(domain.family);
    JsonValue authority = json_object({{"cm1_version", json_string("r21.1")},
                                       {"tarball_sha256", json_string(deployment_pins::cm1_r21_1_tarball_sha256)}});
    return json_object({
        {"authority", std::move(authority)},
        {"capture_phase", json_string("post-large-step-after-finish-cuda-kz3-large-step")},
        {"checkpoint_carrier_abi", json_string(checkpoint_carrier_abi)},
        {"checkpoint_raw_sha256", json_string(checkpoint_raw_sha256)},
        {"claim_limit", json_string(info.claim_limit)},
        {"configuration", pair_configuration_json(domain)},
        {"history_carrier_abi", json_string(info.history_carrier_abi)},
        {"history_raw_sha256", json_string(history_raw_sha256)},
        {"model", json_string("KZ3")},
        {"operator_manifest_sha256", json_string(operator_manifest_sha256)},
        {"scheduler_extension_sha256", json_string(scheduler_extension_sha256)},
        {"schema", json_string(info.identity_schema)},
        {std::string(source_block_key(domain.family)), child_source_json(source)},
    });
}

// Three blobs for the real family and four for the idealized one, which are the counts
// read_embedded_identities requires when reading them back.
std::vector<ComponentBlob> pair_component_blobs(PairFamily family, const ChildPairSource& source,
                                                std::string_view identity_text,
                                                std::string_view operator_manifest_bytes,
                                                std::string_view scheduler_extension_bytes) {
    std::vector<ComponentBlob> blobs{
        {std::string(post_step_identity_blob_name), std::string(pair_family_info(family).identity_schema),
         identity_text},
        {std::string(operator_manifest_blob_name), "kz3.operator-source-manifest/v1", operator_manifest_bytes},
        {std::string(scheduler_extension_blob_name), "kz3.scheduler-extension/v1", scheduler_extension_bytes},
    };
    // std::get throws std::bad_variant_access if the family is idealized but `source` holds a full
    // state.
    if (family == PairFamily::idealized) {
        blobs.push_back({std::string(source_authority_blob_name), std::string(idealized_source_authority_schema),
                         std::get<IdealizedSourceAuthority>(source).bytes});
    }
    return blobs;
}

// The first blob with the name is returned and any later one of the same name is not looked at.
// The pointer points into the span's storage, so it is only valid while the blobs are.
Result<const ComponentBlob*> find_child_component_blob(std::span<const ComponentBlob> blobs, std::string_view name,
                                                       std::string_view schema) {
    const auto blob = std::find_if(blobs.begin(), blobs.end(), [&](const ComponentBlob& b) { return b.name == name; });
    if (blob == blobs.end()) return fail("child component blob " + std::string(name) + " is missing");
    if (blob->schema != schema) return fail("child component blob " + std::string(name) + " schema changed");
    return &*blob;
}

}  // namespace child_post_step
