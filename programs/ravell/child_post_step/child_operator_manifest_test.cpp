/*
 * Tests the manifest reader by building manifests from the required operator names plus generated
 * extras, each mapped to the SHA-256 of its own name, and serializing them canonically so that
 * only the rule under test fails. The helpers return modified copies: with_extra appends names,
 * without drops one, replaced swaps a value, and manifest_text lets the schema and model strings
 * vary. One test checks acceptance at both count bounds, one walks the rules in the order the
 * reader applies them, and one checks how a refused key is quoted in the message.
 */
#include "child_post_step/child_operator_manifest.h"

#include <gtest/gtest.h>

#include <map>

#include "json/json.h"
#include "operator_names/required_operator_names.h"
#include "sha256/sha256.h"

namespace child_post_step {
namespace {

using Operators = std::vector<std::pair<std::string, JsonValue>>;

Operators required_operators() {
    Operators operators;
    for (const std::string_view name : required_operator_names()) {
        // Each value is the lower-case hex digest of a name, so it already meets the 64-character
        // digest rule and leaves only the key set under test.
        operators.emplace_back(std::string(name), json_string(sha256_hex(name)));
    }
    return operators;
}

Operators with_extra(std::size_t count) {
    Operators operators = required_operators();
    for (std::size_t i = 0; i < count; ++i) {
        // Numbering from 1000 keeps every generated name distinct and made only of lower-case
        // letters, digits, a dot and a hyphen, so each extra is a valid namespaced key.
        const std::string name = "extra.operator-" + std::to_string(1000 + i);
        operators.emplace_back(name, json_string(sha256_hex(name)));
    }
    return operators;
}

Operators without(Operators operators, std::string_view name) {
    std::erase_if(operators, [&](const auto& entry) { return entry.first == name; });
    return operators;
}

Operators replaced(Operators operators, std::string_view name, JsonValue value) {
    for (auto& entry : operators) {
        if (entry.first == name) entry.second = std::move(value);
    }
    return operators;
}

std::string manifest_text(const Operators& operators, std::string_view schema = "kz3.operator-source-manifest/v1",
                          std::string_view model = "KZ3") {
    JsonValue members = json_object();
    for (const auto& [name, value] : operators)
        json_object_add(members, name, value);
    // The top-level keys are given in sorted order, matching the three-key set the reader demands.
    return json_to_canonical_string(json_object({{"model", json_string(std::string(model))},
                                                 {"operators", std::move(members)},
                                                 {"schema", json_string(std::string(schema))}}));
}

TEST(ParseChildOperatorManifest, AcceptsTheRequiredOperatorsAndUpTo128) {
    // 0 extras gives the 22 required operators, the minimum, and 106 extras gives 128, the
    // maximum, so both inclusive bounds are accepted.
    for (const std::size_t extra : {std::size_t{0}, std::size_t{106}}) {
        const std::string text = manifest_text(with_extra(extra));
        const Result<ChildOperatorManifest> manifest = parse_child_operator_manifest(text, sha256_hex(text));
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        EXPECT_EQ(manifest->operator_count, 22 + extra);
        EXPECT_EQ(manifest->bytes, text);
        EXPECT_EQ(manifest->sha256, sha256_hex(text));
    }
}

// Each row fails one rule with every earlier rule satisfied, so its message is the first
// the reader reports.
TEST(ParseChildOperatorManifest, ReportsTheFirstRuleBrokenInItsOrder) {
    const std::string valid = manifest_text(required_operators());
    // at_cap is exactly child_operator_manifest_max_nbytes long and past_cap is one byte longer;
    // neither is JSON, so each row that uses them isolates the length, digest or parse step.
    const std::string at_cap(131072, 'x');
    const std::string past_cap(131073, 'x');
    // Inserts a single space after the first colon; the text still parses but no longer equals its
    // canonical re-serialization.
    const std::string spaced = std::string(valid).insert(valid.find(':') + 1, " ");
    // Valid JSON with the three keys, but not in sorted order, so the canonical comparison rejects
    // it before any key-set check.
    const std::string out_of_order = R"({"schema":"kz3.operator-source-manifest/v1","model":"KZ3","operators":{}})";
    const std::string four_keys =
        json_to_canonical_string(json_object({{"extra", json_u64(1)},
                                              {"model", json_string("KZ3")},
                                              {"operators", json_object()},
                                              {"schema", json_string("kz3.operator-source-manifest/v1")}}));
    const std::string operators_array = R"({"model":"KZ3","operators":[],"schema":"kz3.operator-source-manifest/v1"})";
    const std::string schema_number = R"({"model":"KZ3","operators":{},"schema":1})";
    const std::string upper_extra = manifest_text([] {
        Operators operators = required_operators();
        operators.emplace_back("Upper.case", json_string(sha256_hex("u")));
        return operators;
    }());
    // A required name missing while a later entry is malformed: the missing name is reported.
    const std::string missing_with_fault =
        manifest_text(replaced(without(with_extra(3), "dynamics.apmasscon"), "closure.coordinator", json_u64(7)));
    // The rows run in the reader's order of checks. The upper-case and 63-character pins are
    // paired with bytes that would also fail the length cap, which proves the pin form is checked
    // first. "not JSON, wrong pin" proves the digest comparison comes before parsing, and "an
    // array" passes the canonical check and then fails as a non-object.
    const struct {
        std::string_view what;
        std::string bytes;
        std::string expected_sha256;  // empty: the digest of the bytes
        std::string message;
    } cases[] = {
        {"upper-case pin", "", std::string(64, 'A'),
         "expected child operator manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"63-character pin", past_cap, std::string(63, 'a'),
         "expected child operator manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"65-character pin", valid, std::string(65, 'a'),
         "expected child operator manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"empty", "", "", "child operator manifest length is outside its v1 cap"},
        {"one past the cap", past_cap, "", "child operator manifest length is outside its v1 cap"},
        {"at the cap, wrong pin", at_cap, sha256_hex("other"),
         "child operator manifest differs from its independent SHA-256"},
        {"at the cap, its own pin", at_cap, "", "child operator manifest JSON: unexpected JSON byte 0x78 at offset 0"},
        {"not JSON, wrong pin", "{", sha256_hex("{}"), "child operator manifest differs from its independent SHA-256"},
        {"blank after a colon", spaced, "", "child operator manifest is not canonical JSON"},
        {"keys out of order", out_of_order, "", "child operator manifest is not canonical JSON"},
        {"an array", "[]", "", "child operator manifest: expected a JSON object"},
        {"a fourth key", four_keys, "",
         "child operator manifest keys are {\"extra\", \"model\", \"operators\", \"schema\"}; expected {\"model\", "
         "\"operators\", \"schema\"}"},
        {"schema a number", schema_number, "", "child operator manifest.schema: expected a JSON string"},
        {"schema changed", manifest_text(required_operators(), "kz3.operator-source-manifest/v2"), "",
         "child operator manifest.schema changed"},
        {"model changed", manifest_text(required_operators(), "kz3.operator-source-manifest/v1", "kz3"), "",
         "child operator manifest.model changed"},
        {"operators an array", operators_array, "", "child operator manifest.operators: expected a JSON object"},
        {"21 operators", manifest_text(without(required_operators(), "physics.transition")), "",
         "child operator manifest has an unsupported operator count"},
        {"129 operators", manifest_text(with_extra(107)), "",
         "child operator manifest has an unsupported operator count"},
        {"a required name missing", missing_with_fault, "",
         "child operator manifest omits required dynamics.apmasscon"},
        {"an upper-case key", upper_extra, "", "invalid namespaced child key \"Upper.case\""},
        {"a number value", manifest_text(replaced(required_operators(), "closure.coordinator", json_u64(7))), "",
         "child operator closure.coordinator: expected a JSON string"},
        {"an upper-case digest",
         manifest_text(replaced(required_operators(), "closure.coordinator", json_string(std::string(64, 'F')))), "",
         "child operator closure.coordinator SHA-256 must be exactly 64 lower-case hexadecimal characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows with an empty expected_sha256 use the digest of their own bytes, so the pin matches
        // and a later rule decides the message.
        const std::string expected = c.expected_sha256.empty() ? sha256_hex(c.bytes) : c.expected_sha256;
        const Result<ChildOperatorManifest> manifest = parse_child_operator_manifest(c.bytes, expected);
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error(), c.message);
    }
}

TEST(CheckNamespacedChildKey, QuotesTheRefusedKey) {
    const struct {
        std::string key;
        std::string message;  // empty: accepted
    } cases[] = {
        {"a", ""},
        {std::string(128, 'z'), ""},
        {"0.9_-x", ""},
        {"", "invalid namespaced child key \"\""},
        {std::string(129, 'z'), "invalid namespaced child key \"" + std::string(129, 'z') + "\""},
        {"tab\there", "invalid namespaced child key \"tab\\there\""},
        {"quote\"back\\slash", "invalid namespaced child key \"quote\\\"back\\\\slash\""},
        {"bell\a", "invalid namespaced child key \"bell\\u{7}\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Result<void> checked = check_namespaced_child_key(c.key);
        // A passing check becomes the empty string, so accepted and refused rows are compared
        // through one EXPECT_EQ.
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
