/*
 * Turns a restart inventory into the canonical JSON layout document. The contract derived from the
 * inventory supplies each carrier's name and byte count, the inventory supplies dtype and shape,
 * and a running sum gives each carrier its offset in the raw arena. restart_carrier_entry and
 * restart_json_text are shared with the restore path, so the layout's carrier entries and the
 * restore manifest's entries come from the same code.
 */
#include "cartesian_restart/restart_layout.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/utf8.h"
#include "cartesian_restart/restart_contract.h"

// Keys are added in alphabetical order, the order the tests read back. Byte count and offset come
// from the caller, not from the carrier.
JsonValue restart_carrier_entry(const RestartCarrier& carrier, std::string_view name, std::uint64_t nbytes,
                                std::uint64_t offset_nbytes) {
    JsonValue entry = json_object();
    json_object_add(entry, "dtype", json_string(restart_dtype_text(carrier.dtype)));
    json_object_add(entry, "name", json_string(name));
    json_object_add(entry, "nbytes", json_u64(nbytes));
    json_object_add(entry, "offset_nbytes", json_u64(offset_nbytes));
    json_object_add(entry, "shape", u64_list_to_json(carrier.shape));
    return entry;
}

std::string restart_json_text(const JsonValue& value) {
    std::string text = json_to_canonical_string(value);
    if (validate_utf8(text)) fatal_invariant("canonical Cartesian restart JSON is UTF-8");
    return text;
}

std::string layout_byte_count_overflow_error() { return "Cartesian restart layout byte count overflows"; }

Result<std::string> restart_layout_json(const RestartInventory& inventory) {
    // A derivation refusal, such as a carrier name the contract rejects, ends the layout before
    // any entry is built.
    const Result<ForecastContract> contract = derive_restart_contract(inventory);
    if (!contract) return fail(contract.error());
    JsonValue carriers = json_array();
    carriers.elements.reserve(contract->array_specs.size());
    std::uint64_t offset_nbytes = 0;
    // Contract specs and inventory carriers are paired by position, so the i-th spec names the
    // i-th declared carrier.
    const std::size_t count = std::min(contract->array_specs.size(), inventory.carriers.size());
    for (std::size_t i = 0; i < count; ++i) {
        const ArraySpec& spec = contract->array_specs[i];
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, cartesian_carrier_bytes);
        if (!nbytes) return fail(nbytes.error());
        // The entry takes the offset before this carrier's bytes are added. With carriers of 24
        // and 32 bytes, the offsets are 0 and 24.
        carriers.elements.push_back(restart_carrier_entry(inventory.carriers[i], spec.name, *nbytes, offset_nbytes));
        // After the loop, offset_nbytes is the whole arena size (56 in that example) and becomes
        // payload_nbytes. A sum past 2^64 − 1 is refused rather than wrapping.
        if (__builtin_add_overflow(offset_nbytes, *nbytes, &offset_nbytes))
            return fail(layout_byte_count_overflow_error());
    }
    JsonValue layout = json_object();
    json_object_add(layout, "capture_phase", json_string(restart_capture_phase));
    json_object_add(layout, "carrier_abi", json_string(restart_carrier_abi));
    json_object_add(layout, "carrier_count", json_u64(contract->array_specs.size()));
    json_object_add(layout, "carriers", std::move(carriers));
    json_object_add(layout, "claim_limit", json_string(restart_claim_limit));
    json_object_add(layout, "contract_sha256", json_string(forecast_contract_sha256(*contract)));
    json_object_add(layout, "identity_sha256", json_string(inventory.identity_sha256));
    json_object_add(layout, "inventory_sha256", json_string(inventory.sha256));
    json_object_add(layout, "lane", json_string("cartesian"));
    json_object_add(layout, "model", json_string("KZ3"));
    json_object_add(layout, "order", json_string("C"));
    json_object_add(layout, "payload_nbytes", json_u64(offset_nbytes));
    json_object_add(layout, "profile_id", json_string(restart_profile_id));
    json_object_add(layout, "restore_phase", json_string(restart_restore_phase));
    json_object_add(layout, "schema", json_string("kz3.cartesian-restart-layout/v1"));
    json_object_add(layout, "source_identity_sha256", json_string(inventory.source_identity_sha256));
    return restart_json_text(layout);
}
