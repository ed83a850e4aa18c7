/*
 * Tests the operator manifest parser and loader against small edits of the valid sample manifest.
 * Most cases change one substring of the good text and expect the message of the first rule that
 * edit breaks. Several cases break two rules at once, to show which check runs first. The loader
 * test covers the file checks that come before parsing.
 */
#include "kz3_checkpoint/operator_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Only the first occurrence is replaced. If `from` is absent, the text comes back unchanged and
// still valid, so that case's expected refusal would not happen.
std::string manifest_text_replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    return text.replace(at, from.size(), to);
}

// With the default empty salt, these are the digests the sample gives the first two operators.
const std::string first_digest = sha256_hex(std::string("closure.coordinator"));
const std::string second_digest = sha256_hex(std::string("closure.rayleigh-held"));

TEST(ParseOperatorManifest, AcceptsTheExactDocumentAndHashesItsBytes) {
    const std::string text = sample_operator_manifest_text();
    const Result<OperatorManifest> manifest = parse_operator_manifest(text);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(manifest->bytes, text);
    EXPECT_EQ(manifest->sha256, sha256_hex(text));
    // A salted manifest is equally valid but hashes differently.
    EXPECT_NE(parse_operator_manifest(sample_operator_manifest_text("x"))->sha256, manifest->sha256);
}

TEST(ParseOperatorManifest, ReportsTheFirstRuleBroken) {
    const std::string good = sample_operator_manifest_text();
    const std::string wrong_schema = manifest_text_replaced(good, "source-manifest/v1", "source-manifest/v2");
    struct Case {
        std::string name, input, message;
    };
    // Removing the entry together with its trailing comma leaves valid canonical JSON with one
    // operator fewer.
    const std::string missing_first =
        manifest_text_replaced(good, "\"closure.coordinator\":\"" + first_digest + "\",", "");
    // Several cases break two rules to show which check runs first: size before JSON, canonical
    // form before schema, and the top-level key set before the schema value. With two bad digests,
    // the one for the name earlier in the document is reported.
    const Case cases[] = {
        {"empty", "", "KZ3 operator manifest length is outside its v1 cap"},
        {"over cap", std::string(65537, ' '), "KZ3 operator manifest length is outside its v1 cap"},
        {"not json", "{", "KZ3 operator manifest is invalid JSON: "},
        {"trailing newline", good + "\n", "KZ3 operator manifest is not canonical JSON"},
        {"not canonical and wrong schema", wrong_schema + " ", "KZ3 operator manifest is not canonical JSON"},
        {"not an object", "[]", "KZ3 operator manifest: expected a JSON object"},
        {"fourth member", manifest_text_replaced(good, R"({"model")", R"({"extra":1,"model")"),
         R"(KZ3 operator manifest keys are {"extra", "model", "operators", "schema"}; expected {"model", "operators", "schema"})"},
        {"schema", wrong_schema,
         R"(KZ3 operator manifest.schema is "kz3.operator-source-manifest/v2"; expected "kz3.operator-source-manifest/v1")"},
        {"model", manifest_text_replaced(good, R"("KZ3")", R"("kz3")"),
         R"(KZ3 operator manifest.model is "kz3"; expected "KZ3")"},
        {"operators not an object", R"({"model":"KZ3","operators":[],"schema":"kz3.operator-source-manifest/v1"})",
         "KZ3 operator manifest.operators: expected a JSON object"},
        {"21 operators", missing_first, "KZ3 operator source inventory is {"},
        {"number digest", manifest_text_replaced(good, "\"" + first_digest + "\"", "7"),
         "KZ3 operator source closure.coordinator identity: expected a JSON string"},
        {"upper-case digest", manifest_text_replaced(good, first_digest, std::string(64, 'A')),
         "KZ3 operator source closure.coordinator SHA-256 must be 64 lower-case hexadecimal characters"},
        {"63 characters, later name", manifest_text_replaced(good, second_digest, second_digest.substr(1)),
         "KZ3 operator source closure.rayleigh-held SHA-256 must be 64 lower-case hexadecimal characters"},
        {"two bad, first in byte order wins",
         manifest_text_replaced(manifest_text_replaced(good, second_digest, "x" + second_digest), first_digest,
                                first_digest + "0"),
         "KZ3 operator source closure.coordinator SHA-256 must be 64 lower-case hexadecimal characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<OperatorManifest> manifest = parse_operator_manifest(c.input);
        ASSERT_FALSE(manifest.has_value());
        // Only a prefix is compared where the message goes on to list sets or parser detail.
        EXPECT_TRUE(manifest.error().starts_with(c.message)) << manifest.error();
    }
}

TEST(ParseOperatorManifest, InventoryMessageShowsBothSets) {
    const std::string good = sample_operator_manifest_text();
    // An extra name placed before the first required one. The message must list the found set,
    // with the new name first, and the expected set, ending with the last required name.
    const std::string extra = manifest_text_replaced(good, "{\"closure.coordinator\"",
                                                     "{\"a.new\":\"" + first_digest + "\",\"closure.coordinator\"");
    const Result<OperatorManifest> manifest = parse_operator_manifest(extra);
    ASSERT_FALSE(manifest.has_value());
    EXPECT_TRUE(manifest.error().starts_with(R"(KZ3 operator source inventory is {"a.new", "closure.coordinator", )"))
        << manifest.error();
    EXPECT_NE(manifest.error().find(R"(; expected {"closure.coordinator", )"), std::string::npos);
    EXPECT_TRUE(manifest.error().ends_with(R"("state.initialized-product-terrain-open"})"));
}

TEST(LoadOperatorManifest, ReadsOnlyRegularFilesWithinTheCap) {
    TempDir dir;
    write_file_bytes(dir / "m.json", sample_operator_manifest_text());
    std::filesystem::create_symlink(dir / "m.json", dir / "link.json");
    // 65537 bytes are refused by the cap rather than reported as invalid JSON, so the size is
    // checked before the content.
    write_file_bytes(dir / "big.json", std::string(65537, '{'));
    // 65536 spaces are exactly at the cap, which passes, so the refusal comes from the JSON parser
    // instead.
    write_file_bytes(dir / "exact.json", std::string(65536, ' '));
    EXPECT_TRUE(load_operator_manifest((dir / "m.json").string()).has_value());
    EXPECT_EQ(load_operator_manifest((dir / "link.json").string()).error(),
              "I/O error: operator manifest must be a regular non-symlink file");
    EXPECT_EQ(load_operator_manifest((dir / "big.json").string()).error(),
              "KZ3 operator manifest length is outside its v1 cap");
    // 65,536 bytes pass the cap and reach the JSON parser.
    EXPECT_TRUE(load_operator_manifest((dir / "exact.json").string())
                    .error()
                    .starts_with("KZ3 operator manifest is invalid JSON"));
}

}  // namespace
