/*
 * Builds the two JSON documents of a restore directory from a checkpoint inspection and the
 * carriers written to its arena. restore_manifest_document combines one entry per carrier, the
 * arena's payload facts, the checkpoint's identity and clock, and fixed KZ3 strings. It also
 * embeds the inspection's operator manifest and scheduler extension, both re-parsed into JSON
 * values. restore_receipt_json reduces a RestoreOutcome to canonical text. Every object gets its
 * keys added in byte order.
 */
#include "kz3_checkpoint/restore_documents.h"

#include "base/fatal.h"
#include "kz3_checkpoint/capture_selection.h"
#include "kz3_checkpoint/checkpoint_profile.h"

namespace {

// Each entry declares little-endian float32 in C order, and offset_nbytes with nbytes place the
// carrier's bytes within the arena file named in the payload.
JsonValue carrier_entry(const RestoredCarrier& carrier) {
    JsonValue entry = json_object();
    json_object_add(entry, "dtype", json_string("<f4"));
    json_object_add(entry, "itemsize", json_u64(4));
    json_object_add(entry, "name", json_string(carrier.name));
    json_object_add(entry, "nbytes", json_u64(carrier.nbytes));
    json_object_add(entry, "offset_nbytes", json_u64(carrier.offset_nbytes));
    json_object_add(entry, "order", json_string("C"));
    json_object_add(entry, "sha256", json_string(carrier.sha256));
    json_object_add(entry, "shape", u64_list_to_json(carrier.shape));
    return entry;
}

JsonValue source_checkpoint_document(const ForecastArtifact& artifact) {
    JsonValue source = json_object();
    json_object_add(source, "artifact_sha256", json_string(artifact.facts.artifact_sha256));
    json_object_add(source, "contract_sha256", json_string(forecast_contract_sha256(artifact.contract)));
    // Both clock values are taken from their stored bit patterns, not from a decimal reading.
    json_object_add(source, "dt_f64_bits", f64_bits_json_string(artifact.clock.dt_f64_bits));
    json_object_add(source, "model_time_f64_bits", f64_bits_json_string(artifact.clock.model_time_f64_bits));
    json_object_add(source, "step", json_u64(artifact.clock.step));
    return source;
}

// Inspection validated both documents, so a parse failure here is a bug, not bad input.
JsonValue validated_document(std::string_view bytes, std::string_view invariant) {
    // The stored bytes are parsed again so the manifest embeds them as JSON values, not as quoted
    // strings.
    Result<JsonValue> value = parse_canonical_json(bytes);
    if (!value) fatal_invariant(invariant);
    return std::move(*value);
}

}  // namespace

// carrier_count only sizes the reservation; the entries follow the carriers span in its order, one
// each, whatever the count says.
JsonValue restore_manifest_document(const CheckpointInspection& inspection, std::span<const RestoredCarrier> carriers,
                                    std::uint64_t carrier_count, std::uint64_t arena_nbytes,
                                    std::string_view arena_sha256) {
    const ForecastArtifact& artifact = inspection.artifact;
    JsonValue entries = json_array();
    entries.elements.reserve(carrier_count);
    for (const RestoredCarrier& carrier : carriers)
        entries.elements.push_back(carrier_entry(carrier));
    JsonValue payload = json_object();
    // The payload names the arena by its fixed file name and records its byte length and SHA-256.
    json_object_add(payload, "file", json_string(restore_arena_file_name));
    json_object_add(payload, "nbytes", json_u64(arena_nbytes));
    json_object_add(payload, "sha256", json_string(arena_sha256));
    const CaptureSelection& selection = inspection.identity.selection;
    // Keys go in byte order, from aliases through species_order.
    JsonValue manifest = json_object();
    json_object_add(manifest, "aliases", aliases_document());
    json_object_add(manifest, "capture_phase", json_string(kz3_capture_phase));
    json_object_add(manifest, "carrier_abi", json_string(kz3_carrier_abi));
    json_object_add(manifest, "carriers", std::move(entries));
    json_object_add(manifest, "claim_limit", json_string(kz3_claim_limit));
    json_object_add(manifest, "configuration", configuration_document(selection));
    json_object_add(manifest, "dtype", json_string("<f4"));
    json_object_add(manifest, "itemsize", json_u64(4));
    json_object_add(manifest, "model", json_string(kz3_model_name));
    // A parse failure here reaches fatal_invariant with the given text; there is no error return.
    json_object_add(manifest, "operator_manifest", validated_document(inspection.manifest.bytes, "validated manifest"));
    json_object_add(manifest, "order", json_string("C"));
    json_object_add(manifest, "payload", std::move(payload));
    json_object_add(manifest, "restore_phase", json_string(kz3_restore_phase));
    json_object_add(manifest, "scheduler_extension",
                    validated_document(inspection.scheduler_extension, "validated KZ3 scheduler extension parses"));
    json_object_add(manifest, "scheduler_scalars", scheduler_scalars_json(artifact.scheduler_scalars));
    json_object_add(manifest, "schema", json_string("kz3.forecast-restore-directory/v1"));
    json_object_add(manifest, "source", source_identities_to_json(inspection.identity.source));
    json_object_add(manifest, "source_checkpoint", source_checkpoint_document(artifact));
    // species_order is the list from the profile row of the selection's profile.
    json_object_add(manifest, "species_order", text_list_to_json(profile_row(selection.profile).species_order));
    return manifest;
}

// Copies the outcome's counts, digests and step into a receipt beside fixed KZ3 strings and a
// fixed sentence on how the directory is published, then returns its canonical text.
std::string restore_receipt_json(const RestoreOutcome& outcome) {
    JsonValue receipt = json_object();
    json_object_add(receipt, "carrier_abi", json_string(kz3_carrier_abi));
    json_object_add(receipt, "carrier_count", json_u64(outcome.carrier_count));
    json_object_add(receipt, "checkpoint_artifact_sha256", json_string(outcome.checkpoint_artifact_sha256));
    json_object_add(receipt, "checkpoint_contract_sha256", json_string(outcome.checkpoint_contract_sha256));
    json_object_add(receipt, "claim_limit", json_string(kz3_claim_limit));
    json_object_add(receipt, "manifest_nbytes", json_u64(outcome.manifest_nbytes));
    json_object_add(receipt, "manifest_sha256", json_string(outcome.manifest_sha256));
    json_object_add(receipt, "model", json_string(kz3_model_name));
    json_object_add(receipt, "payload_nbytes", json_u64(outcome.payload_nbytes));
    json_object_add(receipt, "payload_sha256", json_string(outcome.payload_sha256));
    json_object_add(receipt, "publication_contract",
                    json_string("Vorn writes one exact arena plus canonical manifest and receipt into a new sibling "
                                "staging directory, synchronizes every file, and renames without replacing an "
                                "existing destination"));
    json_object_add(receipt, "schema", json_string("kz3.forecast-restore-receipt/v1"));
    json_object_add(receipt, "step", json_u64(outcome.step));
    return canonical_json_text(receipt);
}
