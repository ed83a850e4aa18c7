/*
 * Writes and reads the KZ3 checkpoint identity document. identity_document assembles fifteen
 * members from the selection, the source identities, three digests and fixed tool constants.
 * parse_checkpoint_identity requires canonical JSON with exactly those fifteen keys, the expected
 * schema and model, a configuration that re-renders unchanged, a valid source object and three
 * well-formed digests. Members it does not take apart, such as aliases or claim_limit, are pinned
 * only when a caller rebuilds the document and compares bytes.
 */
#include "kz3_checkpoint/checkpoint_identity.h"

#include <array>

#include "json/json_access.h"
#include "kz3_checkpoint/canonical_document.h"
#include "kz3_checkpoint/checkpoint_profile.h"

namespace {

constexpr std::string_view label = "KZ3 identity";
constexpr std::string_view identity_schema = "kz3.forecast-checkpoint-identity/v1";

// A fixed list of text items, so this member is identical in every identity and checked only by
// the caller's byte comparison.
JsonValue recomputable_document() {
    constexpr std::array<std::string_view, 6> items{
        "padded prognostic/A halos from physical state plus boundary pack",
        "momentum/scalar held and stage tendencies",
        "acoustic, advection, moist-stage and closure scratch",
        "tke3d exact copy of closure.tkea; tketen reset before next solve",
        "Rayleigh coefficients from hash-bound static geometry",
        "compiled images, launch geometry, events and transient reflectivity",
    };
    return text_list_to_json(items);
}

// Parses the stored configuration, then renders it again and requires the same canonical text.
// This catches fields the parser accepts but the renderer would derive differently, such as a
// changed psolver or source shape.
Result<CaptureSelection> read_selection(const JsonValue& identity) {
    // Dereferences without checking, which relies on the caller having already verified that
    // "configuration" is among the keys.
    const JsonValue& stored = **json_require_key(identity, "configuration");
    Result<CaptureSelection> selection = parse_configuration_document(stored);
    if (!selection) return selection;
    if (json_to_canonical_string(configuration_document(*selection)) != json_to_canonical_string(stored)) {
        return fail("KZ3 checkpoint selection or crop drifted");
    }
    return selection;
}

}  // namespace

// Members are added in the same order as the fifteen keys that the parser requires.
JsonValue identity_document(const CaptureSelection& selection, const SourceIdentities& source,
                            std::string_view raw_arena_sha256, std::string_view operator_manifest_sha256,
                            std::string_view scheduler_extension_sha256) {
    JsonValue document = json_object();
    json_object_add(document, "aliases", aliases_document());
    json_object_add(document, "authority", authority_document());
    json_object_add(document, "capture_phase", json_string(kz3_capture_phase));
    json_object_add(document, "carrier_abi", json_string(kz3_carrier_abi));
    json_object_add(document, "claim_limit", json_string(kz3_claim_limit));
    json_object_add(document, "configuration", configuration_document(selection));
    json_object_add(document, "model", json_string(kz3_model_name));
    json_object_add(document, "operator_manifest_sha256", json_string(operator_manifest_sha256));
    json_object_add(document, "raw_arena_sha256", json_string(raw_arena_sha256));
    json_object_add(document, "recomputable", recomputable_document());
    json_object_add(document, "restore_phase", json_string(kz3_restore_phase));
    json_object_add(document, "scheduler_extension_sha256", json_string(scheduler_extension_sha256));
    json_object_add(document, "schema", json_string(identity_schema));
    json_object_add(document, "source", source_identities_to_json(source));
    json_object_add(document, "transition_contracts", transition_contracts_document());
    return document;
}

Result<CheckpointIdentity> parse_checkpoint_identity(std::string_view bytes) {
    // Any missing key or extra member fails the key-set check before any field is read.
    constexpr std::array<std::string_view, 15> keys{"aliases",
                                                    "authority",
                                                    "capture_phase",
                                                    "carrier_abi",
                                                    "claim_limit",
                                                    "configuration",
                                                    "model",
                                                    "operator_manifest_sha256",
                                                    "raw_arena_sha256",
                                                    "recomputable",
                                                    "restore_phase",
                                                    "scheduler_extension_sha256",
                                                    "schema",
                                                    "source",
                                                    "transition_contracts"};
    // Bytes that parse but are not in canonical form fail, for example a blank after a comma
    // between members.
    const Result<JsonValue> identity =
        parse_canonical_document(bytes, "KZ3 identity is invalid JSON: ", "KZ3 identity is not canonical JSON");
    if (!identity) return fail(identity.error());
    if (Result<void> r = json_object_with_keys(*identity, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(*identity, "schema", identity_schema, label); !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_string_field_equals(*identity, "model", kz3_model_name, label); !r) {
        return fail(r.error());
    }
    // Runs only after the key-set check, which is what makes the unchecked key lookups in
    // read_selection and on the next line valid.
    Result<CaptureSelection> selection = read_selection(*identity);
    if (!selection) return fail(selection.error());
    Result<SourceIdentities> source = parse_source_object(**json_require_key(*identity, "source"));
    if (!source) return fail(source.error());
    // The three digest strings start empty and are filled through the pointer table that follows.
    CheckpointIdentity record{*selection, std::move(*source), {}, {}, {}};
    const std::array<std::pair<std::string_view, std::string*>, 3> digests{{
        {"raw_arena_sha256", &record.raw_arena_sha256},
        {"operator_manifest_sha256", &record.operator_manifest_sha256},
        {"scheduler_extension_sha256", &record.scheduler_extension_sha256},
    }};
    for (const auto& [key, slot] : digests) {
        // Each digest must be a JSON string of 64 lower-case hexadecimal characters. The first one
        // that fails ends the parse.
        Result<std::string> digest = require_sha256_field(*identity, key, label, Sha256Wording::plain);
        if (!digest) return fail(digest.error());
        *slot = std::move(*digest);
    }
    return record;
}
