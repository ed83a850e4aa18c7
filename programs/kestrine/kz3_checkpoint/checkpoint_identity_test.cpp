/*
 * Tests the identity writer and reader. A rendered identity must parse and re-render to the same
 * bytes, and a Python JSON round trip must accept it. Single-edit corruptions of a good document
 * must each fail with the message of the first rule they break. A changed claim limit parses but
 * no longer re-renders to the same text.
 */
#include "kz3_checkpoint/checkpoint_identity.h"

#include <gtest/gtest.h>

#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

const std::string raw_sha = sha256_hex(std::string("raw"));
const std::string identity_manifest_sha = sha256_hex(std::string("manifest"));
const std::string extension_sha = sha256_hex(std::string("extension"));

std::string identity_text(const CaptureSelection& selection, const SourceIdentities& source) {
    return json_to_canonical_string(
        identity_document(selection, source, raw_sha, identity_manifest_sha, extension_sha));
}

// Replaces only the first occurrence. When the text is absent, it records a failure and returns
// the text unchanged, so the case then fails on its expected message.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "fixture text lacks " << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The second input uses a small crop at a nonzero origin with another profile and source identity
// tuple, so both identity shapes are covered.
TEST(CheckpointIdentity, RoundTripsExactly) {
    const std::pair<CaptureSelection, SourceIdentities> inputs[] = {
        {production_selection(), legacy_source_identities()},
        {{3, 4, 5, 6, CheckpointProfile::morrison, CaptureAdmission::bounded_corrected_real_proof},
         f02_roi_source_identities()},
    };
    for (const auto& [selection, source] : inputs) {
        const std::string text = identity_text(selection, source);
        const Result<CheckpointIdentity> identity = parse_checkpoint_identity(text);
        ASSERT_TRUE(identity.has_value()) << identity.error();
        EXPECT_EQ(identity->source, source);
        EXPECT_EQ(identity->raw_arena_sha256, raw_sha);
        EXPECT_EQ(identity->operator_manifest_sha256, identity_manifest_sha);
        EXPECT_EQ(identity->scheduler_extension_sha256, extension_sha);
        // Rebuilding from the parsed selection and source with the same digests must reproduce the
        // original bytes.
        EXPECT_EQ(identity_text(identity->selection, identity->source), text);
    }
}

TEST(CheckpointIdentity, DocumentPassesPythonJsonRoundTrip) {
    NIMBREL_REQUIRE_PYTHON();
    EXPECT_TRUE(python_json_round_trips(identity_text(production_selection(), legacy_source_identities())));
}

// Each case breaks one rule of an otherwise good document. Only a message prefix is compared,
// because some messages continue with detail such as the received key set.
TEST(ParseCheckpointIdentity, ReportsTheFirstRuleBroken) {
    const std::string good = identity_text(production_selection(), legacy_source_identities());
    struct Case {
        std::string name, input, message;
    };
    const Case cases[] = {
        {"empty", "", "KZ3 identity is invalid JSON: "},
        {"blank between members", replaced(good, R"(,"authority")", R"(, "authority")"),
         "KZ3 identity is not canonical JSON"},
        {"sixteenth member", replaced(good, R"({"aliases")", R"({"a":1,"aliases")"), "KZ3 identity keys are {\"a\", "},
        {"schema", replaced(good, "identity/v1", "identity/v2"),
         R"(KZ3 identity.schema is "kz3.forecast-checkpoint-identity/v2"; expected "kz3.forecast-checkpoint-identity/v1")"},
        {"model", replaced(good, R"("model":"KZ3")", R"("model":3)"), "KZ3 identity.model: expected a JSON string"},
        {"crop origin", replaced(good, "[0,0]", "[1,0]"),
         "KZ3 checkpoint crop is empty, overflows, or exceeds the sealed 300x300 source domain"},
        {"crop shape", replaced(good, R"("crop_shape_zyx":[75,300,300])", R"("crop_shape_zyx":[75,299,300])"),
         "KZ3 production checkpoint admission requires the full 300x300 domain at origin 0,0"},
        {"psolver", replaced(good, R"("psolver":3)", R"("psolver":2)"), "KZ3 checkpoint selection or crop drifted"},
        {"source shape", replaced(good, R"("source_shape_zyx":[75,300,300])", R"("source_shape_zyx":[75,300,301])"),
         "KZ3 checkpoint selection or crop drifted"},
        {"foreign source", replaced(good, legacy_source_identities().product_payload_sha256, std::string(64, '0')),
         "KZ3 source identity tuple is neither"},
        {"raw arena digest", replaced(good, raw_sha, "x"),
         "KZ3 identity.raw_arena_sha256 must be 64 lower-case hexadecimal characters"},
        {"extension digest",
         replaced(good, R"("scheduler_extension_sha256":")" + extension_sha + "\"",
                  R"("scheduler_extension_sha256":null)"),
         "KZ3 identity.scheduler_extension_sha256: expected a JSON string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<CheckpointIdentity> identity = parse_checkpoint_identity(c.input);
        ASSERT_FALSE(identity.has_value());
        EXPECT_TRUE(identity.error().starts_with(c.message)) << identity.error();
    }
    // A changed claim limit is read back fine; only the caller's rebuild comparison refuses it.
    const std::string claim = replaced(good, "remain unclaimed", "remain claimed");
    const Result<CheckpointIdentity> identity = parse_checkpoint_identity(claim);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    // The parser keeps no claim limit, so the rebuild uses the tool's own value and differs from
    // the edited text.
    EXPECT_NE(identity_text(identity->selection, identity->source), claim);
}

}  // namespace
