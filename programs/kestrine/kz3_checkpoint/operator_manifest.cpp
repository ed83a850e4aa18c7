/*
 * Reads and validates the operator source manifest. load_operator_manifest reads a regular file
 * capped at 65536 bytes and hands its bytes to parse_operator_manifest. The parser checks, in
 * order: length, canonical JSON, the exact top-level key set, schema, model, then the operators
 * object. Only the first broken rule is reported. On success the result keeps the bytes unchanged
 * along with their SHA-256, the value that identifies the operators.
 */
#include "kz3_checkpoint/operator_manifest.h"

#include <array>
#include <span>
#include <vector>

#include "base/input_file.h"
#include "base/messages.h"
#include "json/json_access.h"
#include "kz3_checkpoint/canonical_document.h"
#include "operator_names/required_operator_names.h"
#include "sha256/sha256.h"

namespace {

constexpr std::string_view label = "KZ3 operator manifest";
constexpr std::string_view cap_message = "KZ3 operator manifest length is outside its v1 cap";

// The operator names must equal the required list exactly; an extra or missing name fails, and the
// message shows both sets. After that, each value must be a string of 64 lower-case hexadecimal
// characters. Members are checked in document order, so the first bad one is the one reported.
Result<void> check_operator_entries(const JsonValue& manifest) {
    const Result<const JsonValue*> operators = json_require_key(manifest, "operators");
    if (!operators) return with_context(std::string(label) + ".operators", operators.error());
    const Result<std::span<const JsonMember>> members = json_as_object(**operators);
    if (!members) return with_context(std::string(label) + ".operators", members.error());
    const std::vector<std::string_view> found = object_key_set(*members);
    const std::span<const std::string_view> names = required_operator_names();
    const std::vector<std::string_view> required(names.begin(), names.end());
    // The comparison is between vectors, so it relies on object_key_set and
    // required_operator_names giving names in the same order.
    if (found != required) {
        return fail("KZ3 operator source inventory is " + set_display(found) + "; expected " + set_display(required));
    }
    for (const JsonMember& member : *members) {
        const Result<std::string_view> digest = json_as_str(member.value);
        if (!digest) return fail(operator_identity_error_context(member.key, digest.error()));
        const Result<void> form =
            check_sha256_text("KZ3 operator source " + member.key + " SHA-256", *digest, Sha256Wording::plain);
        if (!form) return fail(form.error());
    }
    return {};
}

}  // namespace

std::string operator_identity_error_context(std::string_view name, std::string_view inner) {
    return "KZ3 operator source " + std::string(name) + " identity: " + std::string(inner);
}

Result<OperatorManifest> parse_operator_manifest(std::string_view bytes) {
    constexpr std::array<std::string_view, 3> keys{"model", "operators", "schema"};
    // An empty document, or one over 65536 bytes, fails before any parsing.
    if (bytes.empty() || bytes.size() > operator_manifest_max_nbytes) return fail(std::string(cap_message));
    // Canonical form is checked before any field, so trailing whitespace is reported as
    // non-canonical even when the schema is also wrong.
    const Result<JsonValue> manifest = parse_canonical_document(
        bytes, "KZ3 operator manifest is invalid JSON: ", "KZ3 operator manifest is not canonical JSON");
    if (!manifest) return fail(manifest.error());
    if (Result<void> r = json_object_with_keys(*manifest, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(*manifest, "schema", "kz3.operator-source-manifest/v1", label);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_string_field_equals(*manifest, "model", "KZ3", label); !r) return fail(r.error());
    if (Result<void> r = check_operator_entries(*manifest); !r) return fail(r.error());
    // The digest covers the exact bytes, and canonical form is required, so equal content always
    // gives an equal digest.
    return OperatorManifest{std::string(bytes), sha256_hex(bytes)};
}

Result<OperatorManifest> load_operator_manifest(std::string_view path) {
    // The cap is enforced on the open descriptor, so an oversized file is refused with the
    // document's own cap message before it is read into memory.
    const InputSizeCap cap{operator_manifest_max_nbytes, [](std::uint64_t) { return std::string(cap_message); }};
    // A symlink or other non-regular file is refused before any bytes are read.
    const Result<std::string> bytes =
        read_capped_input_file(path, regular_input_file_texts("operator manifest", path), cap);
    if (!bytes) return fail(bytes.error());
    return parse_operator_manifest(*bytes);
}
