// Damaged kestrine documents and checkpoints get one refusal line, never a crash: the four
// document readers directly, the inspection through the library over many damaged
// checkpoints, and the program over a few.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "forecast/artifact_publisher.h"
#include "kz3_checkpoint/checkpoint_identity.h"
#include "kz3_checkpoint/checkpoint_inspect.h"
#include "kz3_checkpoint/checkpoint_restore.h"
#include "kz3_checkpoint/operator_manifest.h"
#include "kz3_checkpoint/sample_state.h"
#include "kz3_checkpoint/scheduler_extension.h"
#include "kz3_checkpoint/source_identities.h"
#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/byte_mutation.h"
#include "test_support/test_support.h"

namespace {

// A fixed valid identity document: the production selection, the legacy identities and the digests
// of three short strings, written in canonical form.
std::string identity_text() {
    return json_to_canonical_string(identity_document(production_selection(), legacy_source_identities(),
                                                      sha256_hex(std::string("raw")), sha256_hex(std::string("m")),
                                                      sha256_hex(std::string("x"))));
}

TEST(KestrineMutation, DamagedDocumentsLoadOrRefuseInOneLine) {
    const std::string manifest = sample_operator_manifest_text();
    const std::string extension = scheduler_extension_text(R"({"a":[1,"b",{"c":null}],"pad":"\u00e9"})");
    const std::string identity = identity_text();
    // The undamaged originals must parse, so any refusal below comes from the damage alone.
    ASSERT_TRUE(parse_operator_manifest(manifest).has_value());
    ASSERT_TRUE(parse_scheduler_extension(extension).has_value());
    ASSERT_TRUE(parse_checkpoint_identity(identity).has_value());
    for (const std::string& text : mutants(manifest, 401, 800)) {
        SCOPED_TRACE(text);
        // A mutant may still parse as a valid document. The only requirement is a value or a
        // single-line refusal.
        EXPECT_TRUE(is_value_or_one_line(parse_operator_manifest(text)));
    }
    for (const std::string& text : mutants(extension, 402, 800)) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(is_value_or_one_line(parse_scheduler_extension(text)));
    }
    for (const std::string& text : mutants(identity, 403, 800)) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(is_value_or_one_line(parse_checkpoint_identity(text)));
    }
    const TempDir dir;
    // The two tables take seeds 404 and 405 in turn.
    std::uint64_t seed = 404;
    for (const SourceIdentities& table : {legacy_source_identities(), f02_roi_source_identities()}) {
        for (const std::string& text : mutants(source_identities_document(table), seed++, 300)) {
            SCOPED_TRACE(text);
            // Source identities are read only from a file, so each mutant overwrites the same path
            // before loading.
            write_file_bytes(dir / "s.json", text);
            EXPECT_TRUE(is_value_or_one_line(load_source_identities((dir / "s.json").string())));
        }
    }
}

// Members are initialised in declaration order: dir exists before the checkpoint is published into
// dir/c.cm1fcp. Moving published above dir would publish into a folder not yet made.
struct SealedCheckpoint {
    TempDir dir;
    SmallCheckpoint checkpoint = small_checkpoint();
    PublishedForecastArtifact published = publish_for_test(dir / "c.cm1fcp", checkpoint);
    std::string product = legacy_source_identities().product_manifest_sha256;
};

// Only the path and the expected artifact digest vary. The contract, the legacy product manifest
// and the operator manifest digests stay those of the sealed checkpoint.
Result<CheckpointInspection> inspect_with_digest(const SealedCheckpoint& sealed, const std::string& path,
                                                 const std::string& artifact_sha256) {
    return inspect_forecast_checkpoint(
        path, {sealed.published.contract_sha256, artifact_sha256, sealed.product, sealed.checkpoint.manifest_sha256});
}

// ASSERT_FALSE returns from this helper only, so the caller's loop still moves on to the next
// input.
void expect_one_line_refusal(const Result<CheckpointInspection>& inspection) {
    ASSERT_FALSE(inspection.has_value()) << "accepted";
    EXPECT_TRUE(is_one_line_refusal(inspection.error()));
}

// Reads bytes 8 to 15 as a little-endian length and adds the 16 leading bytes. For example, a
// length word of 100 puts the payload at offset 116. The artifact must hold at least 16 bytes.
std::size_t payload_offset(const std::string& artifact) {
    std::uint64_t header_nbytes = 0;
    for (int i = 0; i < 8; ++i)
        header_nbytes |= std::uint64_t{static_cast<std::uint8_t>(artifact[8 + i])} << (8 * i);
    return 16 + static_cast<std::size_t>(header_nbytes);
}

// Against the digest it was sealed with, every changed file is refused.
TEST(KestrineMutation, DamagedCheckpointsRefuseAgainstTheSealedDigest) {
    const SealedCheckpoint sealed;
    const std::string original = read_file_bytes(sealed.dir / "c.cm1fcp");
    const std::string path = (sealed.dir / "m.cm1fcp").string();
    // 150 mutants and 25 truncations, all checked against the original sealed digest.
    std::vector<std::string> inputs = mutants(original, 411, 150);
    for (std::string& bytes : truncations(original, 25))
        inputs.push_back(std::move(bytes));
    for (const std::string& bytes : inputs) {
        // A mutant identical to the original would rightly be accepted, so it is skipped.
        if (bytes == original) continue;
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 64)));
        write_file_bytes(path, bytes);
        expect_one_line_refusal(inspect_with_digest(sealed, path, sealed.published.artifact_sha256));
    }
}

// The expected artifact digest is the damaged file's own, so the inspection reads past the
// whole-file comparison into the container: a wrong header-length word, a strict prefix
// and a changed payload still have one answer each, a refusal.
TEST(KestrineMutation, WrongLengthsTruncationsAndDamagedPayloadsRefuseUnderTheirOwnDigest) {
    const SealedCheckpoint sealed;
    const std::string original = read_file_bytes(sealed.dir / "c.cm1fcp");
    const std::string path = (sealed.dir / "m.cm1fcp").string();
    std::vector<std::string> inputs = truncations(original, 25);
    const std::size_t payload_at = payload_offset(original);
    const std::uint64_t header_nbytes = payload_at - 16;
    // None of these equals the true header length: zero, one below, one above, the whole remainder
    // after the 16 leading bytes, the file size, and the largest 64-bit value.
    const std::uint64_t lengths[] = {
        0, header_nbytes - 1, header_nbytes + 1, original.size() - 16, original.size(), ~std::uint64_t{0}};
    for (const std::uint64_t length : lengths) {
        std::string bytes = original;
        for (int i = 0; i < 8; ++i)
            bytes[8 + i] = static_cast<char>(length >> (8 * i));
        inputs.push_back(std::move(bytes));
    }
    const std::string payload = original.substr(payload_at);
    for (const std::string& damaged : mutants(payload, 412, 150)) {
        // A payload mutant equal to the original payload would rebuild the valid file, so it is
        // left out.
        if (damaged != payload) inputs.push_back(original.substr(0, payload_at) + damaged);
    }
    for (const std::string& bytes : inputs) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 64)) + " of " + std::to_string(bytes.size()));
        write_file_bytes(path, bytes);
        // The digest of the damaged bytes themselves lets the whole-file comparison pass, so the
        // refusal must come from the container checks.
        expect_one_line_refusal(inspect_with_digest(sealed, path, sha256_hex(bytes)));
    }
}

// Damaged prefix and header bytes under the damaged file's own digest: a changed unpinned
// header value can make another valid checkpoint, so a value or one refusal line.
TEST(KestrineMutation, DamagedHeadersInspectOrRefuseInOneLine) {
    const SealedCheckpoint sealed;
    const std::string original = read_file_bytes(sealed.dir / "c.cm1fcp");
    const std::string path = (sealed.dir / "m.cm1fcp").string();
    const std::size_t payload_at = payload_offset(original);
    const std::string head = original.substr(0, payload_at);
    // Damage is confined to the bytes before the payload, and the payload is reattached unchanged.
    for (const std::string& damaged : mutants(head, 411, 150)) {
        const std::string bytes = damaged + original.substr(payload_at);
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 64)));
        write_file_bytes(path, bytes);
        // Unlike the tests above, acceptance is allowed here.
        EXPECT_TRUE(is_value_or_one_line(inspect_with_digest(sealed, path, sha256_hex(bytes))));
    }
}

// Seals the damaged checkpoint, inspects it and restores what passes; the publisher's own
// refusals are its tests' concern. Tells whether the inspection was reached.
bool expect_sealed_inspection_or_one_line(const TempDir& dir, const SmallCheckpoint& checkpoint) {
    // Removes the previous file and restore folder so that each call starts from the same empty
    // state.
    const std::string path = (dir / "b.cm1fcp").string();
    std::filesystem::remove(path);
    std::filesystem::remove_all(dir / "restored");
    const Result<PublishedForecastArtifact> published =
        publish_forecast_artifact(path, checkpoint.contract, frame_view(checkpoint.frame));
    // A publisher refusal counts as not reached, and nothing is inspected.
    if (!published) return false;
    const Result<CheckpointInspection> inspection = inspect_forecast_checkpoint(
        path, {published->contract_sha256, published->artifact_sha256,
               legacy_source_identities().product_manifest_sha256, checkpoint.manifest_sha256});
    EXPECT_TRUE(is_value_or_one_line(inspection));
    if (inspection) {
        // The restore runs only on an accepted inspection, into a folder cleared above.
        EXPECT_TRUE(is_value_or_one_line(restore_forecast_checkpoint(*inspection, (dir / "restored").string())));
    }
    return true;
}

// Damaged embedded documents sealed into an otherwise valid checkpoint.
TEST(KestrineMutation, DamagedEmbeddedDocumentsInspectOrRefuseInOneLine) {
    const TempDir dir;
    const SmallCheckpoint original = small_checkpoint();
    std::uint64_t seed = 421;
    std::size_t reached = 0;
    // Three embedded blobs with seeds 421 to 423 and 40 mutants each.
    for (const char* blob : {"kz3_identity", "kz3_operator_manifest", "kz3_scheduler_extension"}) {
        // The copy serves only to read the blob's bytes. Each mutant is applied to a fresh copy of
        // the original so that changes never stack.
        SmallCheckpoint copy = original;
        for (const std::string& bytes : mutants(blob_named(copy.frame, blob).bytes, seed++, 40)) {
            SCOPED_TRACE(std::string(blob) + " " + bytes);
            SmallCheckpoint checkpoint = original;
            blob_named(checkpoint.frame, blob).bytes = bytes;
            reached += expect_sealed_inspection_or_one_line(dir, checkpoint) ? 1 : 0;
        }
    }
    // A publisher that refused every mutant would leave the inspection untested.
    EXPECT_GT(reached, 0u);
}

// Damaged carrier words and scheduler scalars sealed with consistent digests, so the
// inspection's own checks of the state are reached.
TEST(KestrineMutation, DamagedStateInspectsOrRefusesInOneLine) {
    const TempDir dir;
    const SmallCheckpoint original = small_checkpoint();
    // One list serves both targets. A scheduler scalar takes the full 64-bit word, while a carrier
    // word keeps only the low 32 bits, so 0x3ff0000000000000 becomes 0 there.
    const std::uint64_t edges[] = {0,
                                   1,
                                   2,
                                   0x7f800000,
                                   0xff800000,
                                   0x7fc00001,
                                   0x80000000,
                                   0xffffffff,
                                   0x3ff0000000000000,
                                   0x7ff0000000000000,
                                   0x8000000000000000,
                                   ~0ULL};
    MutationRng rng{441};
    std::size_t reached = 0;
    for (int i = 0; i < 80; ++i) {
        SmallCheckpoint checkpoint = original;
        ForecastFrameValues& frame = checkpoint.frame;
        // One to three changes per case, chosen from the fixed-seed generator.
        for (std::size_t r = 1 + rng.below(3); r > 0; --r) {
            const std::uint64_t edge = edges[rng.below(std::size(edges))];
            // About half the changes go to a scheduler scalar when any exist. The rest go to a
            // random carrier, and an empty carrier leaves that change undone.
            if (rng.below(2) == 0 && !frame.scheduler_scalars.empty()) {
                frame.scheduler_scalars[rng.below(frame.scheduler_scalars.size())].value.word = edge;
            } else {
                ArrayValues& carrier = frame.arrays[rng.below(frame.arrays.size())];
                if (!carrier.words.empty())
                    carrier.words[rng.below(carrier.words.size())] = static_cast<std::uint32_t>(edge);
            }
        }
        SCOPED_TRACE(i);
        reached += expect_sealed_inspection_or_one_line(dir, checkpoint) ? 1 : 0;
    }
    EXPECT_GT(reached, 0u);
}

// Damaged restore destinations under the test folder: a valid checkpoint restores into
// each or is refused in one line, and a refusal leaves the folder as it was.
TEST(KestrineMutation, DamagedDestinationsRestoreOrRefuseInOneLine) {
    const SealedCheckpoint sealed;
    const Result<CheckpointInspection> inspection = inspect_forecast_checkpoint(
        (sealed.dir / "c.cm1fcp").string(), {sealed.published.contract_sha256, sealed.published.artifact_sha256,
                                             sealed.product, sealed.checkpoint.manifest_sha256});
    ASSERT_TRUE(inspection.has_value()) << inspection.error();
    const std::string d = sealed.dir.path.string();
    // The destinations cover dot segments, doubled and trailing slashes, an existing file and a
    // path through it, a missing parent, a newline, a trailing space, non-ASCII bytes, and names
    // of 300 and 5000 bytes.
    const std::string suffixes[] = {"",
                                    "/",
                                    "/.",
                                    "/..",
                                    "/r/.",
                                    "/r//",
                                    "/r/../",
                                    "/c.cm1fcp",
                                    "/c.cm1fcp/x",
                                    "/none/x",
                                    "/r\n",
                                    "/r ",
                                    "//r",
                                    "/r/./",
                                    "/.r",
                                    "/r.",
                                    "/\xc3\xa9",
                                    "/" + std::string(300, 'n'),
                                    "/" + std::string(5000, 'n')};
    for (const std::string& suffix : suffixes) {
        SCOPED_TRACE(suffix.substr(0, 40));
        const std::vector<std::string> before = directory_listing(sealed.dir.path);
        const Result<RestoreOutcome> restored = restore_forecast_checkpoint(*inspection, d + suffix);
        EXPECT_TRUE(is_value_or_one_line(restored));
        if (!restored) {
            // A refused restore must leave no new or missing entry in the test folder.
            EXPECT_EQ(directory_listing(sealed.dir.path), before);
        }
        // Removes whatever a successful restore added, so the next suffix starts from the same
        // folder contents.
        for (const std::string& name : directory_listing(sealed.dir.path)) {
            if (std::find(before.begin(), before.end(), name) == before.end())
                std::filesystem::remove_all(sealed.dir / name);
        }
    }
}

TEST(KestrineMutation, ProgramInspectAnswersDamagedCheckpointsWithStatus2AndOneLine) {
    const SealedCheckpoint sealed;
    const std::string original = read_file_bytes(sealed.dir / "c.cm1fcp");
    const std::string path = (sealed.dir / "m.cm1fcp").string();
    for (const std::string& bytes : mutants(original, 431, 8)) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 64)));
        write_file_bytes(path, bytes);
        // An unchanged mutant would inspect successfully, so it is skipped after being written.
        if (bytes == original) continue;
        // Each damaged file is checked under its own digest and under the sealed one, using the
        // five-word inspect form without identities.
        for (const std::string& artifact_sha : {sha256_hex(bytes), sealed.published.artifact_sha256}) {
            const ProgramRun run = run_program(
                program_path("kestrine"),
                {"inspect", path, sealed.published.contract_sha256, artifact_sha, sealed.checkpoint.manifest_sha256});
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.out, "");
            ASSERT_TRUE(run.err.starts_with("kestrine: ") && run.err.ends_with("\n")) << run.err;
            // The newline is stripped before the single-line check, so only the message itself is
            // tested.
            EXPECT_TRUE(is_one_line_refusal(std::string_view(run.err).substr(0, run.err.size() - 1)));
        }
    }
}

}  // namespace
