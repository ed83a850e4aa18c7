/*
 * Builds the canonical layout JSON for the production capture selection. It checks the capture
 * domain, builds the checkpoint contract bound to the operator manifest digest, and lays the
 * carriers end to end to get their offsets. It refuses any total other than
 * production_arena_nbytes. The result also records the contract digest, profile, species order and
 * the fixed profile texts, so `kestrine layout` output can be compared with a built contract.
 */
#include "kz3_checkpoint/checkpoint_layout.h"

#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_checkpoint/checkpoint_profile.h"

namespace {

// One entry per carrier in arena order, each with its byte offset in the raw arena.
Result<JsonValue> carrier_entries(const ForecastContract& contract) {
    // Offsets are running sums in contract order. For example, carriers of 8 and 12 bytes get
    // offsets 0 and 8, and the total is 20.
    JsonValue entries = json_array();
    std::uint64_t offset = 0;
    for (const ArraySpec& spec : contract.array_specs) {
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, kz3_carrier_bytes);
        if (!nbytes) return fail(nbytes.error());
        JsonValue entry = json_object();
        json_object_add(entry, "name", json_string(spec.name));
        json_object_add(entry, "nbytes", json_u64(*nbytes));
        json_object_add(entry, "offset_nbytes", json_u64(offset));
        json_object_add(entry, "shape", u64_list_to_json(spec.shape));
        entries.elements.push_back(std::move(entry));
        // The overflow check follows the push, so an entry is recorded before its end is known to
        // fit. Either way an overflow fails the whole layout.
        if (__builtin_add_overflow(offset, *nbytes, &offset)) return fail("KZ3 layout byte count overflows");
    }
    // Any change to carrier shapes that moves the arena size away from the fixed constant is
    // refused here.
    if (offset != production_arena_nbytes) {
        return fail("KZ3 production arena is " + std::to_string(offset) + " bytes; v1 requires " +
                    std::to_string(production_arena_nbytes));
    }
    return entries;
}

}  // namespace

Result<std::string> layout_document(const OperatorManifest& manifest) {
    // The selection is fixed. The manifest affects only the contract digest and the
    // operator_manifest_sha256 field.
    const CaptureSelection selection = production_selection();
    if (Result<void> domain = check_capture_domain(selection); !domain) return fail(domain.error());
    const Result<ForecastContract> contract = build_checkpoint_contract(selection, manifest.sha256);
    if (!contract) return fail(contract.error());
    Result<JsonValue> carriers = carrier_entries(*contract);
    if (!carriers) return fail(carriers.error());
    const ProfileRow& profile = profile_row(selection.profile);
    JsonValue document = json_object();
    json_object_add(document, "aliases", aliases_document());
    json_object_add(document, "capture_phase", json_string(kz3_capture_phase));
    json_object_add(document, "carrier_abi", json_string(kz3_carrier_abi));
    // The count is read before the carriers are moved into the document; reversing the two lines
    // would count a moved-from array.
    json_object_add(document, "carrier_count", json_u64(carriers->elements.size()));
    json_object_add(document, "carriers", std::move(*carriers));
    json_object_add(document, "claim_limit", json_string(kz3_claim_limit));
    json_object_add(document, "configuration", configuration_document(selection));
    json_object_add(document, "contract_sha256", json_string(forecast_contract_sha256(*contract)));
    // Numpy-style little-endian 4-byte float, which matches itemsize 4 and the `.f32le` arena file
    // that restore writes.
    json_object_add(document, "dtype", json_string("<f4"));
    json_object_add(document, "itemsize", json_u64(4));
    json_object_add(document, "model", json_string(kz3_model_name));
    json_object_add(document, "operator_manifest_sha256", json_string(manifest.sha256));
    json_object_add(document, "order", json_string("C"));
    json_object_add(document, "payload_nbytes", json_u64(production_arena_nbytes));
    json_object_add(document, "profile_id", json_string(profile.profile_id));
    json_object_add(document, "schema", json_string("kz3.forecast-checkpoint-layout/v1"));
    json_object_add(document, "species_order", text_list_to_json(profile.species_order));
    return canonical_json_text(document);
}
