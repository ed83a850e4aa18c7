/*
 * Validates an operator source manifest in a fixed order and returns its bytes, digest and
 * operator count. parse_child_operator_manifest first checks the form of the expected digest and
 * the byte length. It then compares the SHA-256 of the raw bytes with the expected digest, and
 * only after that does it parse. The parsed value must re-serialize to exactly the input, have
 * exactly the keys model, operators and schema, and carry the fixed schema and model strings,
 * before check_operators examines the operators object. Each step returns its failure at once, so
 * later rules are never reached and the message names the first rule broken.
 */
#include "child_post_step/child_operator_manifest.h"

#include <algorithm>
#include <array>

#include "base/messages.h"
#include "json/json_access.h"
#include "operator_names/required_operator_names.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

constexpr std::string_view label = "child operator manifest";
// Inclusive bounds on the member count of the operators object: 22 and 128 both pass, while 21 and
// 129 fail.
constexpr std::uint64_t min_operator_count = 22;
constexpr std::uint64_t max_operator_count = 128;

bool is_child_key_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// Steps after the document is known to be the canonical object of the right schema.
Result<std::uint64_t> check_operators(const JsonValue& manifest) {
    // The caller's key-set check has already confirmed that "operators" exists, so the lookup
    // result is dereferenced without a test; only its kind can still fail here.
    const Result<std::span<const JsonMember>> operators = json_as_object(**json_require_key(manifest, "operators"));
    if (!operators) return fail(std::string(label) + ".operators: " + operators.error());
    if (operators->size() < min_operator_count || operators->size() > max_operator_count) {
        return fail("child operator manifest has an unsupported operator count");
    }
    // The binary search requires object_key_set to return the keys sorted. Because the count check
    // comes first, a missing name is reported only when the count is within 22 to 128.
    const std::vector<std::string_view> names = object_key_set(*operators);
    for (const std::string_view required : required_operator_names()) {
        if (!std::binary_search(names.begin(), names.end(), required)) {
            return fail("child operator manifest omits required " + std::string(required));
        }
    }
    // Per-entry checks run only once every required name is present, so a missing name is reported
    // ahead of a malformed entry. Within an entry the key is checked before its value, and the
    // first bad entry in object order ends the scan.
    for (const JsonMember& member : *operators) {
        if (Result<void> key = check_namespaced_child_key(member.key); !key) return fail(key.error());
        const Result<std::string_view> digest = json_as_str(member.value);
        if (!digest) return fail("child operator " + member.key + ": " + digest.error());
        if (Result<void> form =
                check_sha256_text("child operator " + member.key + " SHA-256", *digest, Sha256Wording::exactly);
            !form) {
            return fail(form.error());
        }
    }
    return operators->size();
}

}  // namespace

Result<void> check_namespaced_child_key(std::string_view key) {
    if (!key.empty() && key.size() <= 128 && std::all_of(key.begin(), key.end(), is_child_key_byte)) return {};
    return fail("invalid namespaced child key " + quoted(key));
}

Result<ChildOperatorManifest> parse_child_operator_manifest(std::string_view bytes, std::string_view expected_sha256) {
    if (Result<void> form =
            check_sha256_text("expected child operator manifest SHA-256", expected_sha256, Sha256Wording::exactly);
        !form) {
        return fail(form.error());
    }
    // Both bounds are inclusive: an empty input fails, and an input of exactly
    // child_operator_manifest_max_nbytes bytes passes this step.
    if (bytes.empty() || bytes.size() > child_operator_manifest_max_nbytes) {
        return fail("child operator manifest length is outside its v1 cap");
    }
    // The pin is checked on the raw bytes, before any parsing.
    std::string sha256 = sha256_hex(bytes);
    if (sha256 != expected_sha256) return fail("child operator manifest differs from its independent SHA-256");
    const Result<JsonValue> manifest = parse_canonical_json(bytes);
    if (!manifest) return fail("child operator manifest JSON: " + manifest.error());
    // Comparing the re-serialized form with the input refuses anything the parser accepts but
    // would write differently, such as a blank after a colon or top-level keys out of sorted
    // order.
    if (json_to_canonical_string(*manifest) != bytes) return fail("child operator manifest is not canonical JSON");
    static constexpr std::array<std::string_view, 3> keys{"model", "operators", "schema"};
    if (Result<void> r = json_object_with_keys(*manifest, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(*manifest, "schema", "kz3.operator-source-manifest/v1", label,
                                                     FixedTextWording::changed);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_string_field_equals(*manifest, "model", "KZ3", label, FixedTextWording::changed); !r)
        return fail(r.error());
    const Result<std::uint64_t> operator_count = check_operators(*manifest);
    if (!operator_count) return fail(operator_count.error());
    // The digest returned is the computed one, which at this point equals expected_sha256.
    return ChildOperatorManifest{std::string(bytes), std::move(sha256), *operator_count};
}

}  // namespace child_post_step
