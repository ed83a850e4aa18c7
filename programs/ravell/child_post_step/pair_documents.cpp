/*
 * Builds the JSON documents of a pair directory: one entry per published artifact, the manifest,
 * the receipt file, and the printed receipt text. Both receipts start from the same eleven members
 * made by a shared helper, so the members they share cannot drift apart. The receipt file adds
 * "status", reaching twelve keys. The printed receipt adds both contract digests and the receipt
 * digest, reaching fourteen, and is returned as canonical text. Family-specific texts (schemas,
 * claim limit, status) come from the family's info record.
 */
#include "child_post_step/pair_documents.h"

#include <bit>

#include "base/messages.h"
#include "child_post_step/pair_identity_documents.h"

namespace child_post_step {

namespace {

// The members the receipt file and the printed receipt share.
std::vector<JsonMember> shared_receipt_members(PairFamily family, std::string_view manifest_sha256,
                                               std::string_view checkpoint_artifact_sha256,
                                               std::string_view history_artifact_sha256,
                                               std::string_view checkpoint_raw_sha256,
                                               std::string_view history_raw_sha256,
                                               std::string_view operator_manifest_sha256,
                                               std::string_view scheduler_extension_sha256, std::uint64_t step) {
    // Schema and claim limit are taken per family, so the same digests give different receipts for
    // real and idealized pairs.
    const PairFamilyInfo& info = pair_family_info(family);
    // Eleven members, listed in key name order.
    return {
        {"checkpoint_artifact_sha256", json_string(checkpoint_artifact_sha256)},
        {"checkpoint_raw_sha256", json_string(checkpoint_raw_sha256)},
        {"claim_limit", json_string(info.claim_limit)},
        {"history_artifact_sha256", json_string(history_artifact_sha256)},
        {"history_raw_sha256", json_string(history_raw_sha256)},
        {"manifest_sha256", json_string(manifest_sha256)},
        {"model", json_string("KZ3")},
        {"operator_manifest_sha256", json_string(operator_manifest_sha256)},
        {"scheduler_extension_sha256", json_string(scheduler_extension_sha256)},
        {"schema", json_string(info.receipt_schema)},
        {"step", json_u64(step)},
    };
}

}  // namespace

// Six members describing one published artifact plus the digest of its raw arena and the file name
// it is written under in the pair directory.
JsonValue artifact_entry_json(const PublishedForecastArtifact& artifact, std::string_view raw_arena_sha256,
                              std::string_view file) {
    return json_object({
        {"artifact_nbytes", json_u64(artifact.artifact_nbytes)},
        {"artifact_sha256", json_string(artifact.artifact_sha256)},
        {"contract_sha256", json_string(artifact.contract_sha256)},
        {"file", json_string(file)},
        {"payload_sha256", json_string(artifact.payload_sha256)},
        {"raw_arena_sha256", json_string(raw_arena_sha256)},
    });
}

// The step is taken from the checkpoint artifact only. The history artifact's step is not written.
JsonValue pair_manifest_json(const PairDomain& domain, const PublishedForecastArtifact& checkpoint,
                             const PublishedForecastArtifact& history, std::string_view checkpoint_raw_sha256,
                             std::string_view history_raw_sha256, double mass1,
                             const ChildOperatorManifest& operator_manifest,
                             std::string_view scheduler_extension_sha256, const PairSourceBlock& source) {
    const PairFamilyInfo& info = pair_family_info(domain.family);
    // Thirteen members; the key of the source block depends on the family, so the two families
    // name that member differently.
    return json_object({
        {"checkpoint", artifact_entry_json(checkpoint, checkpoint_raw_sha256, pair_checkpoint_file)},
        {"claim_limit", json_string(info.claim_limit)},
        {"configuration", pair_configuration_json(domain)},
        {"history", artifact_entry_json(history, history_raw_sha256, pair_history_file)},
        {"mass1_f64_bits", json_string(f64_bits_text(std::bit_cast<std::uint64_t>(mass1)))},
        {"model", json_string("KZ3")},
        {"operator_count", json_u64(operator_manifest.operator_count)},
        {"operator_manifest_sha256", json_string(operator_manifest.sha256)},
        {"scheduler_extension_sha256", json_string(scheduler_extension_sha256)},
        {"schema", json_string(info.manifest_schema)},
        {std::string(source_block_key(domain.family)), child_source_json(source)},
        {"status", json_string(info.pair_status)},
        {"step", json_u64(checkpoint.step)},
    });
}

// Only the history artifact's digest is needed here, while the checkpoint supplies both its digest
// and the step.
JsonValue pair_receipt_json(PairFamily family, std::string_view manifest_sha256,
                            const PublishedForecastArtifact& checkpoint, std::string_view history_artifact_sha256,
                            std::string_view checkpoint_raw_sha256, std::string_view history_raw_sha256,
                            std::string_view operator_manifest_sha256, std::string_view scheduler_extension_sha256) {
    JsonValue receipt = json_object(shared_receipt_members(
        family, manifest_sha256, checkpoint.artifact_sha256, history_artifact_sha256, checkpoint_raw_sha256,
        history_raw_sha256, operator_manifest_sha256, scheduler_extension_sha256, checkpoint.step));
    // Status is appended after the shared members, giving the twelve keys of the receipt file.
    json_object_add(receipt, "status", json_string(pair_family_info(family).pair_status));
    return receipt;
}

std::string pair_receipt_text(const PairReceiptFacts& facts) {
    // Unlike the receipt file, the step here comes from the facts rather than from the checkpoint
    // artifact.
    JsonValue receipt = json_object(
        shared_receipt_members(facts.domain.family, facts.manifest_sha256, facts.checkpoint.artifact_sha256,
                               facts.history.artifact_sha256, facts.checkpoint_raw_sha256, facts.history_raw_sha256,
                               facts.operator_manifest_sha256, facts.scheduler_extension_sha256, facts.step));
    // The three digests added below appear only in the printed receipt, giving its fourteen keys.
    json_object_add(receipt, "checkpoint_contract_sha256", json_string(facts.checkpoint.contract_sha256));
    json_object_add(receipt, "history_contract_sha256", json_string(facts.history.contract_sha256));
    json_object_add(receipt, "receipt_sha256", json_string(facts.receipt_sha256));
    return json_to_canonical_string(receipt);
}

}  // namespace child_post_step
