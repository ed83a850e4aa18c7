/*
 * Tests the pair documents of both families against hand-built inputs whose pins are SHA-256
 * digests of short tags, so each expected value can be recomputed inside the assertion. The
 * identity document and the component blobs are checked against the family record and the
 * checkpoint contract. The printed pair receipt is compared member by member with the receipt
 * file. A manifest written by pair_manifest_json is read back by read_pair_manifest, first whole
 * and then with one edit per case, and each edited case must produce exactly one refusal message.
 * The tests either loop over both families under SCOPED_TRACE or pick a family per case, so a
 * family-specific text mismatch names its family.
 */
#include "child_post_step/pair_documents.h"

#include <gtest/gtest.h>

#include <functional>

#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_identity.h"
#include "child_post_step/pair_manifest_reader.h"
#include "deployment/pins.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace child_post_step {
namespace {

// Turns a short tag into a 64-character lower-case hex pin, so fixtures pass digest-format checks
// while staying recognisable: digest_of("cp") is the checkpoint raw pin the identity test expects
// back.
std::string digest_of(std::string_view what) { return sha256_hex(what); }

// Real-family source: a directory name followed by five tag digests, filled positionally into the
// ChildFullState aggregate, so that type's field order decides which tag lands in which field.
ChildFullState sample_full_state() {
    return {"child-state",      digest_of("wind"),      digest_of("manifest"),
            digest_of("first"), digest_of("admission"), digest_of("receipt")};
}

// Idealized-family source: the authority bytes, then the authority, vorn library and sounding
// pins, then the initial mass as a 16-digit hex word. The bytes reappear as the fourth component
// blob, and the pins and word appear in the source block expected below.
IdealizedSourceAuthority sample_authority() {
    return {"{\"authority\":1}\n", digest_of("authority"), digest_of("vorn"), digest_of("sounding"),
            "427d1a94a2000000"};
}

// Both sample types convert to ChildPairSource, so callers can loop over families without naming
// the source type.
ChildPairSource source_of(PairFamily family) {
    if (family == PairFamily::real) return sample_full_state();
    return sample_authority();
}

// The assertions below use the size and the last element of this key list.
std::vector<std::string_view> keys_of(const JsonValue& object) { return object_key_set(object.members); }

TEST(ChildPostStepIdentityJson, CarriesTheFamilysSourceBlockAndTexts) {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        SCOPED_TRACE(static_cast<int>(family));
        const JsonValue identity =
            child_post_step_identity_json(sealed_pair_domain(family), source_of(family), digest_of("op"),
                                          digest_of("ext"), digest_of("cp"), digest_of("hi"));
        const std::vector<std::string_view> keys = keys_of(identity);
        // Thirteen keys for either family: each family carries its own source block in place of
        // the other's, as the zero count below confirms.
        ASSERT_EQ(keys.size(), 13u);
        const bool is_real = family == PairFamily::real;
        // The family's source block is the last key, and the other family's block key must not
        // appear anywhere.
        EXPECT_EQ(keys.back(), is_real ? "source_full_state" : "source_idealized_authority");
        EXPECT_EQ(std::count(keys.begin(), keys.end(), is_real ? "source_idealized_authority" : "source_full_state"),
                  0);
        // Expected texts come from the family record, so one assertion holds for both families
        // without a per-family literal.
        EXPECT_EQ(*require_string_field(identity, "schema", "identity"), pair_family_info(family).identity_schema);
        EXPECT_EQ(*require_string_field(identity, "history_carrier_abi", "identity"),
                  pair_family_info(family).history_carrier_abi);
        // The fifth argument is the checkpoint raw pin, and it is stored verbatim under
        // checkpoint_raw_sha256.
        EXPECT_EQ(*require_string_field(identity, "checkpoint_raw_sha256", "identity"), digest_of("cp"));
        // The authority block is the same for both families: the CM1 r21.1 tarball pin from
        // deployment_pins. It is compared as canonical text, so key order and spacing are fixed as
        // well.
        const JsonValue& authority = **json_require_key(identity, "authority");
        EXPECT_EQ(json_to_canonical_string(authority), R"({"cm1_version":"r21.1","tarball_sha256":")" +
                                                           std::string(deployment_pins::cm1_r21_1_tarball_sha256) +
                                                           "\"}");
    }
    // The idealized source block on its own, as canonical text with keys sorted. The authority
    // bytes are left out; only their pins, the schema, the status and the mass word are kept.
    const JsonValue block = child_source_json(source_of(PairFamily::idealized));
    EXPECT_EQ(
        json_to_canonical_string(block),
        R"({"initial_mass_f64_bits":"427d1a94a2000000","schema":"kz3.idealized-isnd7-iinit1-source-authority/v1",)"
        R"("sha256":")" +
            digest_of("authority") + R"(","sounding_sha256":")" + digest_of("sounding") +
            R"(","status":"ADMITTED_SOURCE_AUDITED_CM1_R21_1_ISND7_IINIT1","vorn_library_sha256":")" +
            digest_of("vorn") + "\"}");
}

// Every spec the checkpoint contract declares must be found by both name and schema. Because the
// counts are also equal, the list holds no blob beyond the declared ones.
TEST(PairComponentBlobs, AreWhatTheContractsDeclare) {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        const ChildPairSource source = source_of(family);
        // The identity, operator and extension bytes are passed raw here, while the contract below
        // is built from the digest of the operator bytes.
        const std::vector<ComponentBlob> blobs = pair_component_blobs(family, source, "identity", "op", "ext");
        const ForecastContract contract = *build_checkpoint_contract(sealed_pair_domain(family), digest_of("op"));
        ASSERT_EQ(blobs.size(), contract.component_blob_specs.size());
        for (const ComponentBlobSpec& spec : contract.component_blob_specs) {
            SCOPED_TRACE(spec.name);
            const Result<const ComponentBlob*> blob = find_child_component_blob(blobs, spec.name, spec.schema);
            ASSERT_TRUE(blob.has_value()) << blob.error();
        }
        // Positions are fixed: identity first, extension third and, for the idealized family,
        // authority bytes fourth. The second blob is covered only by the name lookup above.
        EXPECT_EQ(blobs[0].bytes, "identity");
        EXPECT_EQ(blobs[2].bytes, "ext");
        if (family == PairFamily::idealized) {
            EXPECT_EQ(blobs[3].bytes, "{\"authority\":1}\n");
        }
    }
    // A real-family list has no authority blob, so looking it up fails with a message that names
    // the missing blob.
    const std::vector<ComponentBlob> real = pair_component_blobs(PairFamily::real, sample_full_state(), "i", "o", "e");
    const Result<const ComponentBlob*> missing =
        find_child_component_blob(real, source_authority_blob_name, idealized_source_authority_schema);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "child component blob kz3_idealized_isnd7_iinit1_source_authority is missing");
    // Asking for the identity blob under the idealized identity schema finds the name but refuses
    // the schema, which is a different message from the missing case.
    const Result<const ComponentBlob*> other_schema = find_child_component_blob(
        real, post_step_identity_blob_name, "kz3.idealized-isnd7-iinit1-post-step-identity/v1");
    ASSERT_FALSE(other_schema.has_value());
    EXPECT_EQ(other_schema.error(), "child component blob kz3_child_post_step_identity schema changed");
}

// A published artifact whose three pins derive from the tag: published("hi", 12).contract_sha256
// equals digest_of("hi contract"), the value the receipt and manifest tests expect back. The byte
// count is fixed at 1234 so the reader test can check it.
PublishedForecastArtifact published(std::string_view tag, std::uint64_t step) {
    PublishedForecastArtifact artifact;
    artifact.contract_sha256 = digest_of(std::string(tag) + " contract");
    artifact.artifact_sha256 = digest_of(std::string(tag) + " artifact");
    artifact.payload_sha256 = digest_of(std::string(tag) + " payload");
    artifact.artifact_nbytes = 1234;
    artifact.step = step;
    return artifact;
}

// Receipt facts for a step-12 pair on the sealed domain, with both artifacts also at step 12. The
// receipt pin is digest_of("receipt"), which the printed receipt must carry.
PairReceiptFacts sample_facts(PairFamily family) {
    return {published("cp", 12),
            published("hi", 12),
            digest_of("manifest"),
            digest_of("receipt"),
            digest_of("cp raw"),
            digest_of("hi raw"),
            digest_of("op"),
            digest_of("ext"),
            sealed_pair_domain(family),
            12};
}

// The receipt file has twelve members and the printed receipt fourteen. Eleven keys are shared and
// must hold identical canonical values. The file's single unshared member is status, and the
// printed text additionally carries the receipt pin and the history contract pin.
TEST(PairReceipt, PrintedAndFileShareElevenMembers) {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        const PairReceiptFacts facts = sample_facts(family);
        const JsonValue file = pair_receipt_json(
            family, facts.manifest_sha256, facts.checkpoint, facts.history.artifact_sha256, facts.checkpoint_raw_sha256,
            facts.history_raw_sha256, facts.operator_manifest_sha256, facts.scheduler_extension_sha256);
        // The printed text must already be canonical: parsing it and writing it back reproduces it
        // byte for byte.
        const JsonValue printed = *parse_canonical_json(pair_receipt_text(facts));
        EXPECT_EQ(json_to_canonical_string(printed), pair_receipt_text(facts));
        ASSERT_EQ(file.members.size(), 12u);
        ASSERT_EQ(printed.members.size(), 14u);
        std::size_t shared = 0;
        for (const JsonMember& member : file.members) {
            const Result<const JsonValue*> twin = json_require_key(printed, member.key);
            // Keys absent from the printed receipt are skipped rather than failed. The shared
            // count checked afterwards allows exactly one such key out of the twelve.
            if (!twin) continue;
            ++shared;
            EXPECT_EQ(json_to_canonical_string(**twin), json_to_canonical_string(member.value)) << member.key;
        }
        EXPECT_EQ(shared, 11u);
        // The one unshared key is status: the printed text lacks it, and the file holds the
        // family's pair_status.
        EXPECT_FALSE(json_require_key(printed, "status").has_value());
        EXPECT_EQ(*require_string_field(file, "status", "receipt"), pair_family_info(family).pair_status);
        EXPECT_EQ(*require_string_field(printed, "receipt_sha256", "receipt"), digest_of("receipt"));
        EXPECT_EQ(*require_string_field(printed, "history_contract_sha256", "receipt"), digest_of("hi contract"));
    }
}

// A manifest exactly as the writer produces it, from step-12 artifacts, a mass of 2.0e12, an
// operator manifest of "{}" with the op digest, and the family's source block.
JsonValue manifest_of(PairFamily family) {
    ChildOperatorManifest operators{"{}", digest_of("op"), 22};
    return pair_manifest_json(sealed_pair_domain(family), published("cp", 12), published("hi", 12), digest_of("cp raw"),
                              digest_of("hi raw"), 2.0e12, operators, digest_of("ext"),
                              pair_source_block(source_of(family)));
}

// Finds a member by key for in-place editing. On a missing key it records a non-fatal failure and
// returns the whole object, so the edit overwrites the document and the case fails on a wrong
// message instead of crashing.
JsonValue& document_member(JsonValue& object, std::string_view key) {
    for (JsonMember& m : object.members) {
        if (m.key == key) return m.value;
    }
    ADD_FAILURE() << "no member " << key;
    return object;
}

// Reading back a freshly written manifest returns every value given to manifest_of. The source
// block rebuilt from the read source must match the block built from the sample.
TEST(ReadPairManifest, ReturnsWhatTheWriterPutIn) {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        const JsonValue manifest = manifest_of(family);
        EXPECT_EQ(manifest.members.size(), 13u);
        const Result<PairManifest> read = read_pair_manifest(manifest, sealed_pair_domain(family));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->step, 12u);
        // Exact double equality holds because the manifest stores mass1 as its binary64 bits,
        // which the reader turns back into the same double.
        EXPECT_EQ(read->mass1, 2.0e12);
        EXPECT_EQ(read->checkpoint.raw_arena_sha256, digest_of("cp raw"));
        EXPECT_EQ(read->history.contract_sha256, digest_of("hi contract"));
        EXPECT_EQ(read->history.artifact_nbytes, 1234u);
        EXPECT_EQ(read->operator_manifest_sha256, digest_of("op"));
        EXPECT_EQ(read->scheduler_extension_sha256, digest_of("ext"));
        EXPECT_EQ(json_to_canonical_string(child_source_json(read->source)),
                  json_to_canonical_string(child_source_json(source_of(family))));
    }
}

// Each case starts from a fresh manifest, makes one or two edits and expects the exact message of
// the first rule the reader finds broken. The table therefore also fixes the order of the reader's
// checks.
TEST(ReadPairManifest, RefusesTheFirstRuleBroken) {
    using Edit = std::function<void(JsonValue&)>;
    // Edit builders: set replaces a top-level member, and set_in replaces a member of a nested
    // object. The captured keys are views of string literals, so they outlive the lambdas.
    const auto set = [](std::string_view key, JsonValue value) -> Edit {
        return [key, value](JsonValue& m) { document_member(m, key) = value; };
    };
    const auto set_in = [](std::string_view object, std::string_view key, JsonValue value) -> Edit {
        return [object, key, value](JsonValue& m) { document_member(document_member(m, object), key) = value; };
    };
    // The superseded manifest pin from deployment_pins, held as a std::string so json_string can
    // take it in a case below.
    const std::string superseded(deployment_pins::real_child_superseded_manifest_sha256);
    const struct {
        std::string what;
        PairFamily family;
        Edit edit;
        std::string message;
    } cases[] = {
        {"not an object", PairFamily::real, [](JsonValue& m) { m = json_array(); },
         "child post-step manifest: expected a JSON object"},
        {"a real manifest read as idealized", PairFamily::idealized,
         [](JsonValue& m) {
             // A real manifest whose schema is also changed is refused for its key set, not its
             // schema, so the reader compares the key set with the family's expected set before
             // reading any field.
             m = manifest_of(PairFamily::real);
             document_member(m, "schema") = json_string("other");
         },
         "child post-step manifest keys are {\"checkpoint\", \"claim_limit\", \"configuration\", \"history\", "
         "\"mass1_f64_bits\", \"model\", \"operator_count\", \"operator_manifest_sha256\", "
         "\"scheduler_extension_sha256\", \"schema\", \"source_full_state\", \"status\", \"step\"}; expected "
         "{\"checkpoint\", \"claim_limit\", \"configuration\", \"history\", \"mass1_f64_bits\", \"model\", "
         "\"operator_count\", \"operator_manifest_sha256\", \"scheduler_extension_sha256\", \"schema\", "
         "\"source_idealized_authority\", \"status\", \"step\"}"},
        {"schema not a string", PairFamily::real, set("schema", json_u64(1)),
         "child post-step manifest.schema: expected a JSON string"},
        {"the idealized schema", PairFamily::real,
         set("schema", json_string("kz3.idealized-isnd7-iinit1-post-step-pair-manifest/v1")),
         "child post-step manifest.schema changed"},
        {"model in lower case", PairFamily::real, set("model", json_string("kz3")),
         "child post-step manifest.model changed"},
        {"the real status", PairFamily::idealized, set("status", json_string("PASS_VORN_PAIRED_POST_STEP_ENVELOPE")),
         "child post-step manifest.status changed"},
        {"a configuration key more", PairFamily::real,
         [](JsonValue& m) { json_object_add(document_member(m, "configuration"), "zz", json_u64(1)); },
         "child post-step configuration changed"},
        {"a configuration value changed", PairFamily::real, set_in("configuration", "psolver", json_u64(2)),
         "child post-step configuration changed"},
        {"the history file under checkpoint", PairFamily::real,
         set_in("checkpoint", "file", json_string("history.cm1fhs")), "checkpoint.file changed"},
        {"the checkpoint file under history", PairFamily::real,
         set_in("history", "file", json_string("checkpoint.cm1fcp")), "history.file changed"},
        {"an entry key missing", PairFamily::real,
         [](JsonValue& m) {
             // Removing history.file gives a key-set message that lists the present and the
             // expected keys of that entry, each in sorted order.
             std::erase_if(document_member(m, "history").members, [](auto& e) { return e.key == "file"; });
         },
         "history keys are {\"artifact_nbytes\", \"artifact_sha256\", \"contract_sha256\", \"payload_sha256\", "
         "\"raw_arena_sha256\"}; expected {\"artifact_nbytes\", \"artifact_sha256\", \"contract_sha256\", \"file\", "
         "\"payload_sha256\", \"raw_arena_sha256\"}"},
        {"a negative byte count", PairFamily::real, set_in("checkpoint", "artifact_nbytes", json_i64(-1)),
         "checkpoint.artifact_nbytes: expected an unsigned JSON integer"},
        {"an upper-case raw digest", PairFamily::real,
         set_in("history", "raw_arena_sha256", json_string(std::string(64, 'A'))),
         "history.raw_arena_sha256 must be exactly 64 lower-case hexadecimal characters"},
        {"payload before contract", PairFamily::real,
         [](JsonValue& m) {
             // The contract pin becomes a malformed string and the payload pin a number. The
             // expected refusal is the payload's type, so that type check runs before the
             // contract's digest format is judged.
             document_member(document_member(m, "checkpoint"), "contract_sha256") = json_string("x");
             document_member(document_member(m, "checkpoint"), "payload_sha256") = json_u64(1);
         },
         "checkpoint.payload_sha256: expected a JSON string"},
        {"mass1 -0", PairFamily::real, set("mass1_f64_bits", json_string("8000000000000000")),
         "child mass1 ledger must be positive"},
        {"mass1 negative", PairFamily::real, set("mass1_f64_bits", json_string("bff0000000000000")),
         "child mass1 ledger must be positive"},
        {"mass1 NaN", PairFamily::real, set("mass1_f64_bits", json_string("7ff8000000000000")),
         "child mass1 is not finite"},
        {"mass1 infinite", PairFamily::real, set("mass1_f64_bits", json_string("7ff0000000000000")),
         "child mass1 is not finite"},
        {"mass1 upper case", PairFamily::real, set("mass1_f64_bits", json_string("427D1A94A2000000")),
         "child mass1 is not an exact binary64 word"},
        {"mass1 of 15 digits", PairFamily::real, set("mass1_f64_bits", json_string("427d1a94a200000")),
         "child mass1 is not an exact binary64 word"},
        {"mass1 a number", PairFamily::real, set("mass1_f64_bits", json_u64(1)),
         "child post-step manifest.mass1_f64_bits: expected a JSON string"},
        {"step 0", PairFamily::real, set("step", json_u64(0)), "child post-step manifest cannot represent step zero"},
        {"step a string", PairFamily::real, set("step", json_string("12")),
         "child post-step manifest.step: expected an unsigned JSON integer"},
        {"the superseded child manifest", PairFamily::real,
         set_in("source_full_state", "manifest_sha256", json_string(superseded)),
         "superseded child source manifest is refused"},
        {"directory a number", PairFamily::real, set_in("source_full_state", "directory", json_u64(1)),
         "child source full-state.directory: expected a JSON string"},
        {"a short receipt pin", PairFamily::real,
         set_in("source_full_state", "receipt_sha256", json_string(std::string(63, 'a'))),
         "child source full-state.receipt_sha256 must be exactly 64 lower-case hexadecimal characters"},
        {"another authority schema", PairFamily::idealized,
         set_in("source_idealized_authority", "schema", json_string("kz3.other/v1")),
         "idealized post-step source authority.schema changed"},
        {"another authority status", PairFamily::idealized,
         set_in("source_idealized_authority", "status", json_string("ADMITTED")),
         "idealized post-step source authority.status changed"},
        {"initial mass zero", PairFamily::idealized,
         set_in("source_idealized_authority", "initial_mass_f64_bits", json_string("0000000000000000")),
         "idealized initial mass must be positive"},
        {"initial mass NaN", PairFamily::idealized,
         set_in("source_idealized_authority", "initial_mass_f64_bits", json_string("fff8000000000000")),
         "idealized initial mass is not finite"},
        {"initial mass short", PairFamily::idealized,
         set_in("source_idealized_authority", "initial_mass_f64_bits", json_string("1")),
         "idealized initial mass is not an exact binary64 word"},
        {"a sounding pin in capitals", PairFamily::idealized,
         set_in("source_idealized_authority", "sounding_sha256", json_string(std::string(64, 'F'))),
         "idealized post-step source authority.sounding_sha256 must be exactly 64 lower-case hexadecimal characters"},
        {"an operator pin a number", PairFamily::real, set("operator_manifest_sha256", json_u64(1)),
         "child post-step manifest.operator_manifest_sha256: expected a JSON string"},
        {"an extension pin short", PairFamily::idealized, set("scheduler_extension_sha256", json_string("ab")),
         "child post-step manifest.scheduler_extension_sha256 must be exactly 64 lower-case hexadecimal characters"},
    };
    // An ASSERT failure ends the whole test, so a case that wrongly reads successfully skips every
    // later case. SCOPED_TRACE names the case in every failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JsonValue manifest = manifest_of(c.family);
        c.edit(manifest);
        const Result<PairManifest> read = read_pair_manifest(manifest, sealed_pair_domain(c.family));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
