/*
 * Builds the JSON documents of a restore directory, and the restore receipt printed on standard
 * output, from facts the caller has already established. arena_layout_json describes one arena
 * file as its carriers laid end to end. restore_manifest_json wraps two such objects with the
 * pair's digests and the family's schema and claim texts. The receipt file and the printed receipt
 * start from one shared member list and differ only in the members added after it. The receipt
 * file reads manifest_sha256 from RestoreFacts, and the printed receipt reads receipt_sha256, so
 * the manifest is hashed before the receipt is built, and the receipt is hashed before it is
 * printed.
 */
#include "child_post_step/pair_restore_documents.h"

namespace child_post_step {

namespace {

// The members the receipt file and the printed receipt share.
std::vector<JsonMember> shared_restore_receipt_members(const RestoreFacts& facts) {
    // Seven members. restore_receipt_json adds two of its own to make the file's nine, and
    // printed_restore_receipt_text adds one to make the printed eight.
    const PairFamilyInfo& info = pair_family_info(facts.family);
    return {
        {"checkpoint_arena_sha256", json_string(facts.checkpoint_arena_sha256)},
        {"claim_limit", json_string(info.claim_limit)},
        {"history_arena_sha256", json_string(facts.history_arena_sha256)},
        {"manifest_sha256", json_string(facts.manifest_sha256)},
        {"model", json_string("KZ3")},
        {"schema", json_string(info.restore_receipt_schema)},
        {"step", json_u64(facts.step)},
    };
}

}  // namespace

JsonValue arena_layout_json(const ForecastArtifact& artifact, std::string_view file, std::string_view arena_sha256) {
    JsonValue carriers = json_array();
    // Running sum of the carriers' byte counts. Before each carrier it is that carrier's start
    // offset, and after the loop it is the whole file's size. For example, carriers of 16 and 4
    // bytes get offsets 0 and 16 and a total of 20.
    std::uint64_t offset_nbytes = 0;
    // array_sha256s is indexed in step with arrays, so it needs at least as many entries as there
    // are arrays.
    for (std::size_t i = 0; i < artifact.arrays.size(); ++i) {
        const std::uint64_t nbytes = artifact.arrays[i].words.size_bytes();
        carriers.elements.push_back(json_object({
            {"name", json_string(artifact.arrays[i].name)},
            {"nbytes", json_u64(nbytes)},
            {"offset_nbytes", json_u64(offset_nbytes)},
            {"sha256", json_string(artifact.array_sha256s[i])},
        }));
        offset_nbytes += nbytes;
    }
    return json_object({
        {"carriers", std::move(carriers)},
        {"dtype", json_string("little-endian-f32")},
        {"file", json_string(file)},
        {"nbytes", json_u64(offset_nbytes)},
        {"order", json_string("C")},
        {"sha256", json_string(arena_sha256)},
    });
}

JsonValue restore_manifest_json(PairFamily family, JsonValue checkpoint_arena, JsonValue history_arena,
                                std::string_view checkpoint_artifact_sha256, std::string_view history_artifact_sha256,
                                std::string_view source_pair_manifest_sha256, std::uint64_t step) {
    const PairFamilyInfo& info = pair_family_info(family);
    return json_object({
        {"checkpoint", std::move(checkpoint_arena)},
        {"checkpoint_artifact_sha256", json_string(checkpoint_artifact_sha256)},
        {"claim_limit", json_string(info.claim_limit)},
        {"history", std::move(history_arena)},
        {"history_artifact_sha256", json_string(history_artifact_sha256)},
        {"model", json_string("KZ3")},
        {"schema", json_string(info.restore_schema)},
        {"source_pair_manifest_sha256", json_string(source_pair_manifest_sha256)},
        {"step", json_u64(step)},
    });
}

// receipt_sha256 is left out because a file cannot hold the digest of its own bytes. The source
// pair manifest digest and the family's status take its place.
JsonValue restore_receipt_json(const RestoreFacts& facts, std::string_view source_pair_manifest_sha256) {
    JsonValue receipt = json_object(shared_restore_receipt_members(facts));
    json_object_add(receipt, "source_pair_manifest_sha256", json_string(source_pair_manifest_sha256));
    json_object_add(receipt, "status", json_string(pair_family_info(facts.family).restore_status));
    return receipt;
}

// Needs facts whose receipt_sha256 is already set, so it can only follow the writing and hashing
// of receipt.json.
std::string printed_restore_receipt_text(const RestoreFacts& facts) {
    JsonValue receipt = json_object(shared_restore_receipt_members(facts));
    json_object_add(receipt, "receipt_sha256", json_string(facts.receipt_sha256));
    return json_to_canonical_string(receipt);
}

}  // namespace child_post_step
