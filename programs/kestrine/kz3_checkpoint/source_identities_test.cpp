/*
 * Checks three things. The built-in tables match the deployment pins. A written document loads
 * back unchanged. Each way of breaking a document is reported by the first rule it breaks. Inputs
 * go through a real file in a temporary directory, so the size cap and I/O failures are exercised
 * along with parsing.
 */
#include "kz3_checkpoint/source_identities.h"

#include <gtest/gtest.h>

#include "deployment/pins.h"
#include "kz3_test_fixtures.h"
#include "test_support/test_support.h"

namespace {

// Replaces only the first occurrence. It returns the text unchanged when the pattern is absent, so
// a row whose pattern does not appear would quietly test the good document.
std::string identities_text_replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    return text.replace(at, from.size(), to);
}

// Every call overwrites the same s.json, so each row sees only its own text.
Result<SourceIdentities> load_text(const TempDir& dir, std::string_view text) {
    write_file_bytes(dir / "s.json", text);
    return load_source_identities((dir / "s.json").string());
}

TEST(SourceIdentities, TablesComeFromTheDeploymentPins) {
    const SourceIdentities legacy = legacy_source_identities();
    EXPECT_EQ(legacy.product_manifest_sha256, deployment_pins::kz3_legacy_product_manifest_sha256);
    EXPECT_EQ(legacy.geopotential_source_restart_sha256,
              deployment_pins::kz3_legacy_geopotential_source_restart_sha256);
    EXPECT_EQ(f02_roi_source_identities().geopotential_receipt_sha256,
              deployment_pins::kz3_f02_roi_geopotential_receipt_sha256);
    EXPECT_EQ(*load_source_identities(std::nullopt), legacy);
}

TEST(SourceIdentities, DocumentLoadsBackAsTheSameTuple) {
    TempDir dir;
    for (const SourceIdentities& table : {legacy_source_identities(), f02_roi_source_identities()}) {
        const std::string text = source_identities_document(table);
        EXPECT_TRUE(text.starts_with(
            R"({"schema":"kz3.forecast-source-identities/v1","source":{"geopotential_manifest_sha256":)"));
        const Result<SourceIdentities> loaded = load_text(dir, text);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
        EXPECT_EQ(*loaded, table);
        // A trailing newline alone breaks canonical form. The tuple is still right, so the
        // canonical message is the one reported.
        EXPECT_EQ(load_text(dir, text + "\n").error(), "KZ3 source identities are not canonical JSON");
    }
}

// Rows match by prefix, so parse and key-set messages need only their opening words. The number
// row breaks two members, and the error names product_payload_sha256 because it comes first in
// record order. The two pretty rows differ only in their tuple: a foreign tuple is refused as
// foreign, a right one as not canonical.
TEST(SourceIdentities, ReportsTheFirstRuleBroken) {
    TempDir dir;
    const SourceIdentities legacy = legacy_source_identities();
    const SourceIdentities f02 = f02_roi_source_identities();
    const std::string good = source_identities_document(legacy);
    const std::string mixed = identities_text_replaced(good, legacy.product_payload_sha256, f02.product_payload_sha256);
    std::string upper = legacy.geopotential_receipt_sha256;
    // Upper-casing keeps the length and changes only letters, so the lower-case rule is the one
    // that refuses it.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string name, input, message;
    };
    const Case cases[] = {
        {"not json", "{", "KZ3 source identities: "},
        {"blanks up to the size cap", std::string(1048576, ' '), "KZ3 source identities: "},
        {"top keys", R"({"schema":"kz3.forecast-source-identities/v1"})",
         R"(KZ3 source identities keys are {"schema"}; expected {"schema", "source"})"},
        {"schema", identities_text_replaced(good, "identities/v1", "identities/v0"),
         R"(KZ3 source identities.schema is "kz3.forecast-source-identities/v0"; expected "kz3.forecast-source-identities/v1")"},
        {"ninth member", identities_text_replaced(good, R"("source":{)", R"("source":{"extra":"",)"),
         "KZ3 source keys are {\"extra\", "},
        {"number member, record order",
         identities_text_replaced(identities_text_replaced(good, "\"" + legacy.product_payload_sha256 + "\"", "1"),
                                  "\"" + legacy.geopotential_payload_sha256 + "\"", "2"),
         "KZ3 source.product_payload_sha256: expected a JSON string"},
        {"upper-case member", identities_text_replaced(good, legacy.geopotential_receipt_sha256, upper),
         "geopotential receipt SHA-256 must be 64 lower-case hexadecimal characters"},
        {"mixed tables", mixed,
         "KZ3 source identity tuple is neither the sealed legacy product nor the sealed f02 interior-ROI product"},
        {"pretty and foreign", identities_text_replaced(mixed, R"(","source")", R"(", "source")"),
         "KZ3 source identity tuple is neither the sealed legacy product nor the sealed f02 interior-ROI product"},
        {"pretty and right", identities_text_replaced(good, R"(","source")", R"(", "source")"),
         "KZ3 source identities are not canonical JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<SourceIdentities> loaded = load_text(dir, c.input);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_TRUE(loaded.error().starts_with(c.message)) << loaded.error();
    }
    // A missing file fails while it is being inspected, before any read. Only the first 40
    // characters of the message are compared.
    EXPECT_EQ(load_source_identities((dir / "absent.json").string()).error().substr(0, 40),
              "I/O error: could not inspect source iden");
}

}  // namespace
