/*
 * Tests for the pair inspection functions, built from a sample operator manifest, its digest, a
 * sample scheduler extension and an idealized authority text shared by all tests. pair_blobs
 * produces the component blobs a family carries, and SmallPair writes a pair directory whose
 * manifest and receipt are built by the same functions publish uses, around made-up artifact
 * facts. Most tests are tables: each row changes a fresh copy of the input and expects either
 * acceptance or one exact refusal text. Because the refusal is the first failing step, these texts
 * also fix the order in which inspection runs its checks.
 */
#include "child_post_step/pair_inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "child_post_step/child_scheduler_record.h"
#include "child_post_step/pair_contracts.h"
#include "child_post_step/ravell_sample.h"
#include "operator_names/required_operator_names.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

namespace fs = std::filesystem;

// The digest of the sample manifest is the pin every read_embedded_identities call receives, so a
// blob whose bytes differ from the sample fails the pin comparison.
const std::string operator_manifest = sample_operator_manifest();
const std::string operator_sha256 = sha256_hex(operator_manifest);
const std::string extension = sample_scheduler_extension_text();
const std::string authority = idealized_source_authority_text();

// The blobs publish embeds, identity text aside (these checks never parse it).
std::vector<ComponentBlob> pair_blobs(PairFamily family) {
    // The order is identity, operator manifest, scheduler extension, then the idealized authority
    // at index 3; the cases below change b[0] through b[3] by position, so reordering this list
    // changes which blob each case edits.
    std::vector<ComponentBlob> blobs{
        {std::string(post_step_identity_blob_name), std::string(pair_family_info(family).identity_schema), "{}"},
        {std::string(operator_manifest_blob_name), "kz3.operator-source-manifest/v1", operator_manifest},
        {std::string(scheduler_extension_blob_name), "kz3.scheduler-extension/v1", extension},
    };
    // Only the idealized family gets a fourth blob; the real-family case that adds an authority
    // borrows index 3 of an idealized list.
    if (family == PairFamily::idealized) {
        blobs.push_back(
            {std::string(source_authority_blob_name), std::string(idealized_source_authority_schema), authority});
    }
    return blobs;
}

// Each row starts from the family's own blobs, applies one change and checks the refusal text, so
// the rows show that inventory, schema, name, pin and parser checks each produce their own
// message.
TEST(ReadEmbeddedIdentities, KeepsTheFamilysBlobsOrRefusesTheFirstThatIsWrong) {
    using Change = std::function<void(std::vector<ComponentBlob>&)>;
    const struct {
        std::string what;
        PairFamily family;
        Change change;
        std::string message;  // empty: accepted
    } cases[] = {
        {"the real family's three", PairFamily::real, [](auto&) {}, ""},
        {"the idealized family's four", PairFamily::idealized, [](auto&) {}, ""},
        {"a real artifact with the authority", PairFamily::real,
         [](auto& b) { b.push_back(pair_blobs(PairFamily::idealized)[3]); },
         "child post-step component blob inventory changed"},
        {"an idealized artifact without it", PairFamily::idealized, [](auto& b) { b.pop_back(); },
         "child post-step component blob inventory changed"},
        {"the identity under the other family's schema", PairFamily::real,
         [](auto& b) { b[0].schema = pair_family_info(PairFamily::idealized).identity_schema; },
         "child component blob kz3_child_post_step_identity schema changed"},
        {"the operator manifest renamed", PairFamily::real, [](auto& b) { b[1].name = "kz3_child_operators"; },
         "child component blob kz3_child_operator_manifest is missing"},
        {"an operator manifest that is not the pinned one", PairFamily::real, [](auto& b) { b[1].bytes = extension; },
         "child operator manifest differs from its independent SHA-256"},
        {"an empty scheduler extension", PairFamily::idealized, [](auto& b) { b[2].bytes = ""; },
         "child scheduler extension length is outside its v1 cap"},
        {"the authority under another schema", PairFamily::idealized,
         [](auto& b) { b[3].schema = "kz3.idealized-source-authority/v1"; },
         "child component blob kz3_idealized_isnd7_iinit1_source_authority schema changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh list per case keeps one row's change from leaking into the next.
        std::vector<ComponentBlob> blobs = pair_blobs(c.family);
        c.change(blobs);
        const Result<EmbeddedIdentities> embedded = read_embedded_identities(blobs, operator_sha256, c.family);
        // A non-empty message marks a refusal; continue skips the contents checks that only hold
        // for accepted input.
        if (!c.message.empty()) {
            ASSERT_FALSE(embedded.has_value());
            EXPECT_EQ(embedded.error(), c.message);
            continue;
        }
        ASSERT_TRUE(embedded.has_value()) << embedded.error();
        // The accepted result keeps the identity text verbatim, holds the parsed operator manifest
        // whose digest equals the pin, and keeps the extension bytes unchanged.
        EXPECT_EQ(embedded->identity_bytes, "{}");
        EXPECT_EQ(embedded->operator_manifest.sha256, operator_sha256);
        EXPECT_EQ(embedded->scheduler_extension_bytes, extension);
        // The authority is present exactly when the family is idealized, matching the three or
        // four blobs pair_blobs builds.
        EXPECT_EQ(embedded->authority_bytes.has_value(), c.family == PairFamily::idealized);
    }
}

// The first row swaps two blobs and is accepted, so matching goes by blob rather than by position;
// one added space or one trailing line feed is refused, so each blob is compared byte for byte.
TEST(CheckHistoryIdentities, RequiresTheCheckpointsBlobsByteForByte) {
    using Change = std::function<void(std::vector<ComponentBlob>&)>;
    // Because the expected refusal for this row is the comparison's message and not the parser's,
    // this extension text must pass reading and differ only in content.
    const std::string other_extension =
        R"({"entries":{"radiation.next_step":61},"schema":"kz3.scheduler-extension/v1"})";
    const std::string authority_line = authority + "\n";
    const std::string differ = "child checkpoint/history embedded identities differ";
    const struct {
        std::string what;
        Change change;
        std::string message;
    } cases[] = {
        {"the same blobs in another order", [](auto& b) { std::swap(b[0], b[3]); }, ""},
        {"another identity text", [](auto& b) { b[0].bytes = "{ }"; }, differ},
        {"another scheduler extension", [&](auto& b) { b[2].bytes = other_extension; }, differ},
        {"the authority one line feed longer", [&](auto& b) { b[3].bytes = authority_line; }, differ},
        {"a blob too few", [](auto& b) { b.pop_back(); }, "child post-step component blob inventory changed"},
    };
    // The checkpoint side is read once from unchanged idealized blobs, and every history row is
    // compared against it.
    const Result<EmbeddedIdentities> checkpoint =
        read_embedded_identities(pair_blobs(PairFamily::idealized), operator_sha256, PairFamily::idealized);
    ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The history is always idealized here, so a removed last blob takes away the authority
        // and the inventory check refuses before any comparison runs.
        std::vector<ComponentBlob> history = pair_blobs(PairFamily::idealized);
        c.change(history);
        const Result<void> checked = check_history_identities(history, *checkpoint, PairFamily::idealized);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.message);
        }
    }
}

// The embedded authority must equal the source's text exactly: a copy with a trailing line feed is
// refused, and a real source, even a default-constructed one, has nothing to compare and passes.
TEST(CheckEmbeddedAuthority, ComparesTheIdealizedFileAsRead) {
    const Result<EmbeddedIdentities> embedded =
        read_embedded_identities(pair_blobs(PairFamily::idealized), operator_sha256, PairFamily::idealized);
    ASSERT_TRUE(embedded.has_value()) << embedded.error();
    // The remaining authority fields are empty and the check still passes, so it depends only on
    // the text.
    const IdealizedSourceAuthority same{authority, sha256_hex(authority), "", "", ""};
    const IdealizedSourceAuthority with_line_feed{authority + "\n", sha256_hex(authority + "\n"), "", "", ""};
    EXPECT_TRUE(check_embedded_authority(*embedded, same).has_value());
    const Result<void> differs = check_embedded_authority(*embedded, with_line_feed);
    ASSERT_FALSE(differs.has_value());
    EXPECT_EQ(differs.error(), "embedded idealized authority differs from its independent source");
    EXPECT_TRUE(check_embedded_authority(*embedded, ChildFullState{}).has_value());
}

// Every digest hashes the tag plus a field word, so checkpoint and history facts differ from each
// other and from field to field, and a mix-up between them surfaces as a mismatch.
PublishedForecastArtifact artifact_facts(std::string_view tag, ArtifactKind kind) {
    PublishedForecastArtifact facts;
    facts.contract_sha256 = sha256_hex(std::string(tag) + " contract");
    facts.artifact_sha256 = sha256_hex(std::string(tag) + " artifact");
    facts.header_sha256 = sha256_hex(std::string(tag) + " header");
    facts.payload_sha256 = sha256_hex(std::string(tag) + " payload");
    // The fixed count 1000 becomes "artifact_nbytes":1000 in the manifest text, which the edit
    // table later finds and changes.
    facts.artifact_nbytes = 1000;
    facts.payload_nbytes = 900;
    facts.step = sample_step;
    facts.kind = kind;
    return facts;
}

// Only the directory varies between calls; a different directory alone is enough to change the
// source identity, as the "another full state" row shows.
ChildFullState made_full_state(std::string directory = "child-full-state") {
    return ChildFullState{std::move(directory),     sha256_hex("base wind"), sha256_hex("manifest"),
                          sha256_hex("first step"), sha256_hex("admission"), sha256_hex("receipt")};
}

// A pair directory whose documents are what publish writes for made-up artifact facts
// and whose artifacts are not artifacts: enough for every step before the first artifact
// is read.
struct SmallPair {
    // The pair lives under this temporary directory, so a listing of it also covers files and
    // links a case creates beside the pair.
    TempDir dir;
    fs::path pair = dir / "pair";
    // The source and the domain are what inspect is given, and they are kept apart from what write
    // records, so a row can make them disagree with the stored documents.
    ChildPairSource source = made_full_state();
    PairDomain domain = sealed_pair_domain(PairFamily::real);
    std::string manifest, receipt;
    std::string manifest_sha256, receipt_sha256;
    // These pins match the facts written into the manifest, but the artifact files hold no
    // artifact, so every row must be refused before an artifact is read.
    std::string checkpoint_sha256 = artifact_facts("checkpoint", ArtifactKind::checkpoint).artifact_sha256;
    std::string history_sha256 = artifact_facts("history", ArtifactKind::history).artifact_sha256;
    std::string operator_pin = operator_sha256;

    // The manifest is serialized first because the receipt embeds the digest of its canonical
    // text; building the receipt earlier would leave it pointing at no manifest.
    void write(PairFamily family) {
        const PairDomain written_domain = sealed_pair_domain(family);
        const PublishedForecastArtifact checkpoint = artifact_facts("checkpoint", ArtifactKind::checkpoint);
        const PublishedForecastArtifact history = artifact_facts("history", ArtifactKind::history);
        const ChildOperatorManifest operators = *parse_child_operator_manifest(operator_manifest, operator_sha256);
        // The recorded source follows the family, so an idealized write records an authority block
        // where a real one records a full-state block.
        const ChildPairSource written_source =
            family == PairFamily::real
                ? ChildPairSource{made_full_state()}
                : ChildPairSource{IdealizedSourceAuthority{authority, sha256_hex(authority), "", "", "4000"}};
        manifest = json_to_canonical_string(
            pair_manifest_json(written_domain, checkpoint, history, sha256_hex("raw c"), sha256_hex("raw h"), 2.0e12,
                               operators, sha256_hex(extension), pair_source_block(written_source)));
        receipt = json_to_canonical_string(
            pair_receipt_json(family, sha256_hex(manifest), checkpoint, history.artifact_sha256, sha256_hex("raw c"),
                              sha256_hex("raw h"), operator_sha256, sha256_hex(extension)));
        // Four files with the names inspection expects; adding a fifth file or removing one is
        // refused as an inventory change.
        fs::create_directory(pair);
        write_file_bytes(pair / "manifest.json", manifest);
        write_file_bytes(pair / "receipt.json", receipt);
        write_file_bytes(pair / "checkpoint.cm1fcp", "not an artifact");
        write_file_bytes(pair / "history.cm1fhs", "not an artifact");
        // The pins are taken from the exact bytes on disk after writing; rows that change a pin do
        // so afterwards.
        manifest_sha256 = sha256_hex(manifest);
        receipt_sha256 = sha256_hex(receipt);
    }

    // The pins are assembled from the current fields at call time, so a row's edits to them take
    // effect.
    Result<PairReceiptFacts> inspect(const fs::path& directory) const {
        return inspect_pair(source, directory.string(),
                            PairPins{manifest_sha256, receipt_sha256, checkpoint_sha256, history_sha256, operator_pin},
                            domain);
    }
};

// Sorting makes the listing independent of iteration order, so two listings compare equal exactly
// when the same paths exist.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each row breaks one thing that the steps before the artifacts catch; the first check
// in the inspection's order refuses it and nothing on disk changes.
TEST(InspectPair, RefusesWhatTheStepsBeforeTheArtifactsCatch) {
    using Change = std::function<void(SmallPair&, fs::path & inspected)>;
    // The pin has the right length of 64 but is upper case, so it trips the case rule; the short
    // operator pin covers the length rule.
    const std::string upper_pin(64, 'A');
    const struct {
        std::string what;
        Change change;
        std::string message;
    } cases[] = {
        {"an upper-case manifest pin and no directory",
         [&](SmallPair& p, fs::path& d) {
             // The directory is also missing, yet the pin text is the expected refusal, so pins
             // are validated before the directory is opened.
             p.manifest_sha256 = upper_pin;
             d = p.dir / "missing";
         },
         "expected child post-step manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"an upper-case history pin", [&](SmallPair& p, fs::path&) { p.history_sha256 = upper_pin; },
         "expected child history artifact SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"a short operator pin", [](SmallPair& p, fs::path&) { p.operator_pin.pop_back(); },
         "expected child operator manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"another domain", [](SmallPair& p, fs::path&) { p.domain.ny = 299; },
         "admitted child post-step profile requires 75x300x300"},
        {"a fifth file", [](SmallPair& p, fs::path&) { write_file_bytes(p.pair / ".history.cm1fhs.cm1tmp-1-0", ""); },
         "child post-step pair file inventory changed"},
        {"a missing receipt", [](SmallPair& p, fs::path&) { fs::remove(p.pair / "receipt.json"); },
         "child post-step pair file inventory changed"},
        {"manifest.json a link to an identical file",
         [](SmallPair& p, fs::path&) {
             // The linked file has the same bytes, so only the member's kind can cause this
             // refusal: each member must be a regular file.
             write_file_bytes(p.dir / "manifest.json", p.manifest);
             fs::remove(p.pair / "manifest.json");
             fs::create_symlink(p.dir / "manifest.json", p.pair / "manifest.json");
         },
         "child post-step pair contains a non-regular member"},
        {"the pair directory through a link",
         [](SmallPair& p, fs::path& d) {
             // The link leads to the intact pair and is still refused, since the pair path itself
             // must not be a symlink.
             fs::create_directory_symlink(p.pair, p.dir / "link");
             d = p.dir / "link";
         },
         "child post-step pair must be a regular non-symlink directory"},
        {"a receipt pin of other bytes", [](SmallPair& p, fs::path&) { p.receipt_sha256 = sha256_hex("other"); },
         "child post-step manifest or receipt differs from its independent pin"},
        {"a pinned receipt that is not canonical",
         [](SmallPair& p, fs::path&) {
             // The receipt is pinned anew with its line feed, so the pin step passes and the
             // canonical-form check, which runs after it, refuses.
             write_file_bytes(p.pair / "receipt.json", p.receipt + "\n");
             p.receipt_sha256 = sha256_hex(p.receipt + "\n");
         },
         "child post-step receipt is not canonical JSON"},
        {"an idealized manifest under the real command",
         [](SmallPair& p, fs::path&) {
             // The idealized manifest carries source_idealized_authority where the real domain
             // expects source_full_state, and the key-set check reports both sets.
             fs::remove_all(p.pair);
             p.write(PairFamily::idealized);
         },
         "child post-step manifest keys are {\"checkpoint\", \"claim_limit\", \"configuration\", \"history\", "
         "\"mass1_f64_bits\", \"model\", \"operator_count\", \"operator_manifest_sha256\", "
         "\"scheduler_extension_sha256\", \"schema\", \"source_idealized_authority\", \"status\", \"step\"}; "
         "expected {\"checkpoint\", \"claim_limit\", \"configuration\", \"history\", \"mass1_f64_bits\", "
         "\"model\", \"operator_count\", \"operator_manifest_sha256\", \"scheduler_extension_sha256\", \"schema\", "
         "\"source_full_state\", \"status\", \"step\"}"},
        {"another full state", [](SmallPair& p, fs::path&) { p.source = made_full_state("other-state"); },
         "child post-step source full-state identity changed"},
        {"an operator pin the manifest does not record",
         [](SmallPair& p, fs::path&) { p.operator_pin = sha256_hex("other operators"); },
         "child post-step operator manifest differs from its independent pin"},
    };
    // Each row gets a fresh pair, written as the real family before its change is applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmallPair pair;
        pair.write(PairFamily::real);
        fs::path inspected = pair.pair;
        c.change(pair, inspected);
        // The listing is taken after the row's own change and before inspection, so the equality
        // check below shows that inspection itself created, removed and changed nothing.
        const std::vector<std::string> before = tree(pair.dir.path);
        const Result<PairReceiptFacts> facts = pair.inspect(inspected);
        ASSERT_FALSE(facts.has_value());
        EXPECT_EQ(facts.error(), c.message);
        EXPECT_EQ(tree(pair.dir.path), before);
    }
}

// What the receipt and the manifest are proven against, on made-up facts: an edit of
// either, pinned anew, is refused even where the other still agrees.
TEST(CheckPairDocuments, RefuseAnEditThatTheOtherDocumentDoesNotBind) {
    // Both checks accept the untouched documents; then each document is shown to be refused on its
    // own, even where the other document would still agree.
    SmallPair pair;
    pair.write(PairFamily::real);
    const PairDomain domain = sealed_pair_domain(PairFamily::real);
    const PublishedForecastArtifact checkpoint = artifact_facts("checkpoint", ArtifactKind::checkpoint);
    const PublishedForecastArtifact history = artifact_facts("history", ArtifactKind::history);
    const ChildOperatorManifest operators = *parse_child_operator_manifest(operator_manifest, operator_sha256);
    const JsonValue manifest_object = *parse_canonical_json(pair.manifest);
    const JsonValue receipt_object = *parse_canonical_json(pair.receipt);
    // The stored manifest is read against the real domain; the semantic checks receive both this
    // reading and the raw JSON object.
    const PairManifest manifest = *read_pair_manifest(manifest_object, domain);
    EXPECT_TRUE(
        check_receipt_semantics(PairFamily::real, pair.manifest_sha256, checkpoint, history, receipt_object, manifest)
            .has_value());
    EXPECT_TRUE(
        check_manifest_semantics(domain, manifest_object, checkpoint, history, manifest, operators).has_value());

    // The receipt names another manifest digest.
    EXPECT_EQ(check_receipt_semantics(PairFamily::real, sha256_hex("another manifest"), checkpoint, history,
                                      receipt_object, manifest)
                  .error(),
              "child post-step receipt semantics changed");
    // Members the receipt does not carry: the payload digest, the byte count, the claim.
    const struct {
        // Each edit replaces the first occurrence of a text in the canonical manifest, changing a
        // member the receipt does not carry.
        std::string what, from, to;
    } edits[] = {
        {"payload digest", checkpoint.payload_sha256, sha256_hex("another payload")},
        {"artifact byte count", "\"artifact_nbytes\":1000", "\"artifact_nbytes\":1001"},
        {"claim limit", "remain unclaimed", "remain claimed"},
        {"operator count", "\"operator_count\":", "\"operator_count\":1"},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        std::string edited = pair.manifest;
        const std::size_t at = edited.find(e.from);
        ASSERT_NE(at, std::string::npos);
        edited.replace(at, e.from.size(), e.to);
        // The edited text is parsed again as canonical JSON, so every edit has to keep canonical
        // form for the row to reach the semantic check.
        const JsonValue edited_object = *parse_canonical_json(edited);
        const Result<PairManifest> edited_manifest = read_pair_manifest(edited_object, domain);
        // The edited manifest still reads, so its refusal below comes from the semantic comparison
        // and not from the reader.
        ASSERT_TRUE(edited_manifest.has_value()) << edited_manifest.error();
        const Result<void> checked =
            check_manifest_semantics(domain, edited_object, checkpoint, history, *edited_manifest, operators);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), "child post-step manifest semantics changed");
    }
}

// The whole source block takes part in the comparison: a full state that differs only in its
// receipt digest, a real source set against an idealized block, or one changed hex digit of the
// initial mass bits each make the sources differ.
TEST(SamePairSource, ComparesTheWholeSourceBlock) {
    const ChildFullState state = made_full_state();
    ChildFullState other_receipt = state;
    other_receipt.receipt_sha256 = sha256_hex("other");
    const IdealizedSourceAuthority authority_source{authority, sha256_hex(authority), sha256_hex("vorn"),
                                                    sha256_hex("sounding"), "42c0000000000000"};
    // The block is built by the same pair_source_block used in publishing, then taken from its
    // variant as the idealized alternative.
    IdealizedSourceBlock block = std::get<IdealizedSourceBlock>(pair_source_block(authority_source));
    EXPECT_TRUE(same_pair_source(state, state));
    EXPECT_FALSE(same_pair_source(state, other_receipt));
    EXPECT_TRUE(same_pair_source(block, authority_source));
    EXPECT_FALSE(same_pair_source(block, state));
    block.initial_mass_f64_bits = "42c0000000000001";
    EXPECT_FALSE(same_pair_source(block, authority_source));
}

}  // namespace
}  // namespace child_post_step
