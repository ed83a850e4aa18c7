/*
 * Loads, checks and writes the eight-digest source identity tuple. One field table drives parsing,
 * checking and serialising in a single record order; each entry pairs a JSON key and a message
 * label with a pointer to a SourceIdentities member. A file is read under a size cap and parsed.
 * It must have exactly the keys schema and source, and the fixed schema string. Its source object
 * is read field by field and matched whole against the two pinned tables. Only then is the text
 * checked to be canonical. Without a path the legacy table is returned directly.
 */
#include "kz3_checkpoint/source_identities.h"

#include <algorithm>

#include "base/input_file.h"
#include "deployment/pins.h"
#include "json/json_access.h"
#include "kz3_checkpoint/canonical_document.h"

namespace {

// An accepted document is the canonical text of one of the two tables, well under a
// kilobyte; the cap only keeps a large file named by mistake from being read whole.
constexpr std::uint64_t source_identities_max_nbytes = std::uint64_t{1} << 20;

// The member pointer lets one loop reach any of the eight strings. key is the JSON name, and label
// opens the digest-format error messages.
struct SourceField {
    std::string_view key;
    std::string_view label;
    std::string SourceIdentities::*member;
};

// Record order: the order of the checks and of the messages.
const std::array<SourceField, 8> source_fields{{
    {"product_manifest_sha256", "product manifest SHA-256", &SourceIdentities::product_manifest_sha256},
    {"product_payload_sha256", "product payload SHA-256", &SourceIdentities::product_payload_sha256},
    {"product_source_artifact_sha256", "product source artifact SHA-256",
     &SourceIdentities::product_source_artifact_sha256},
    {"product_source_contract_sha256", "product source contract SHA-256",
     &SourceIdentities::product_source_contract_sha256},
    {"geopotential_manifest_sha256", "geopotential manifest SHA-256", &SourceIdentities::geopotential_manifest_sha256},
    {"geopotential_payload_sha256", "geopotential payload SHA-256", &SourceIdentities::geopotential_payload_sha256},
    {"geopotential_receipt_sha256", "geopotential receipt SHA-256", &SourceIdentities::geopotential_receipt_sha256},
    {"geopotential_source_restart_sha256", "geopotential source restart SHA-256",
     &SourceIdentities::geopotential_source_restart_sha256},
}};

// Derived from source_fields, so the key set required of the source object is the same set of
// fields that is read.
std::array<std::string_view, 8> source_keys() {
    std::array<std::string_view, 8> keys;
    std::transform(source_fields.begin(), source_fields.end(), keys.begin(),
                   [](const SourceField& field) { return field.key; });
    return keys;
}

// Each check returns the first failure, working from the outside in: parse, exact top-level keys,
// schema string, then the source object and its tuple match, and canonical form last.
// parse_canonical_json accepts pretty-printed text, as the tests show, so canonical bytes need the
// separate comparison at the end.
Result<SourceIdentities> parse_source_identities_text(std::string_view bytes) {
    constexpr std::array<std::string_view, 2> keys{"schema", "source"};
    constexpr std::string_view label = "KZ3 source identities";
    const Result<JsonValue> document = parse_canonical_json(bytes);
    // with_context adds the label to the parse error, giving the "KZ3 source identities: " prefix
    // that malformed input produces.
    if (!document) return with_context(label, document.error());
    if (Result<void> r = json_object_with_keys(*document, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(*document, "schema", "kz3.forecast-source-identities/v1", label);
        !r) {
        return fail(r.error());
    }
    // The key-set check above has already proved that source exists, so the lookup result is
    // dereferenced twice without a further test.
    Result<SourceIdentities> tuple = parse_source_object(**json_require_key(*document, "source"));
    if (!tuple) return tuple;
    // Canonical bytes are checked last: a foreign tuple is reported as such even when the
    // document is also pretty-printed.
    if (!is_canonical_text_of(*document, bytes)) return fail("KZ3 source identities are not canonical JSON");
    return tuple;
}

}  // namespace

// Builds a fresh tuple from the deployment pins on each call. The braces initialise members by
// position, so this order must follow the struct declaration.
SourceIdentities legacy_source_identities() {
    namespace p = deployment_pins;
    return {std::string(p::kz3_legacy_product_manifest_sha256),
            std::string(p::kz3_legacy_product_payload_sha256),
            std::string(p::kz3_legacy_product_source_artifact_sha256),
            std::string(p::kz3_legacy_product_source_contract_sha256),
            std::string(p::kz3_legacy_geopotential_manifest_sha256),
            std::string(p::kz3_legacy_geopotential_payload_sha256),
            std::string(p::kz3_legacy_geopotential_receipt_sha256),
            std::string(p::kz3_legacy_geopotential_source_restart_sha256)};
}

SourceIdentities f02_roi_source_identities() {
    namespace p = deployment_pins;
    return {std::string(p::kz3_f02_roi_product_manifest_sha256),
            std::string(p::kz3_f02_roi_product_payload_sha256),
            std::string(p::kz3_f02_roi_product_source_artifact_sha256),
            std::string(p::kz3_f02_roi_product_source_contract_sha256),
            std::string(p::kz3_f02_roi_geopotential_manifest_sha256),
            std::string(p::kz3_f02_roi_geopotential_payload_sha256),
            std::string(p::kz3_f02_roi_geopotential_receipt_sha256),
            std::string(p::kz3_f02_roi_geopotential_source_restart_sha256)};
}

Result<SourceIdentities> load_source_identities(std::optional<std::string_view> path) {
    // No path means the legacy table with no file read and no check, so this branch cannot fail.
    if (!path) return legacy_source_identities();
    const InputFileTexts texts = regular_input_file_texts("source identities", *path);
    // The callback only formats the refusal for a file over the cap. A test file of exactly 2^20
    // blanks is read and then fails as JSON, so a file of the cap's own size is allowed.
    const InputSizeCap cap{source_identities_max_nbytes, [&](std::uint64_t found_nbytes) {
                               return texts.read_failed("file has " + std::to_string(found_nbytes) +
                                                        " bytes; the limit is " +
                                                        std::to_string(source_identities_max_nbytes));
                           }};
    const Result<std::string> bytes = read_capped_input_file(*path, texts, cap);
    if (!bytes) return fail(bytes.error());
    return parse_source_identities_text(*bytes);
}

// A wrong key set is refused before any value is read. Strings are then copied in record order, so
// with two bad members the one earlier in source_fields is reported. Digest format and table
// membership are left to check_source_identity_tuple.
Result<SourceIdentities> parse_source_object(const JsonValue& source) {
    constexpr std::string_view label = "KZ3 source";
    const std::array<std::string_view, 8> keys = source_keys();
    if (Result<void> r = json_object_with_keys(source, keys, label, KeySetWording::set); !r) return fail(r.error());
    SourceIdentities tuple;
    for (const SourceField& field : source_fields) {
        const Result<std::string_view> text = require_string_field(source, field.key, label);
        if (!text) return fail(text.error());
        tuple.*field.member = std::string(*text);
    }
    return check_source_identity_tuple(std::move(tuple));
}

// Format is checked for every field first, so a malformed digest is reported by its label even
// when the tuple would match no table. Equality is over the whole tuple: eight valid digests taken
// partly from legacy and partly from f02-roi are refused.
Result<SourceIdentities> check_source_identity_tuple(SourceIdentities tuple) {
    for (const SourceField& field : source_fields) {
        if (Result<void> r = check_sha256_text(field.label, tuple.*field.member, Sha256Wording::plain); !r)
            return fail(r.error());
    }
    if (tuple == legacy_source_identities() || tuple == f02_roi_source_identities()) return tuple;
    return fail(
        "KZ3 source identity tuple is neither the sealed legacy product nor the sealed f02 interior-ROI product");
}

// Members are added in record order, yet written documents list geopotential_manifest_sha256
// first. The key order of the text therefore comes from the canonical serialiser, not from this
// loop.
JsonValue source_identities_to_json(const SourceIdentities& identities) {
    JsonValue object = json_object();
    for (const SourceField& field : source_fields) {
        json_object_add(object, std::string(field.key), json_string(identities.*field.member));
    }
    return object;
}

// Writes the same schema string the parser requires, so a document from here loads back to the
// same tuple.
std::string source_identities_document(const SourceIdentities& identities) {
    JsonValue document = json_object();
    json_object_add(document, "schema", json_string("kz3.forecast-source-identities/v1"));
    json_object_add(document, "source", source_identities_to_json(identities));
    return json_to_canonical_string(document);
}
