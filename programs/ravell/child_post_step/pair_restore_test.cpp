/*
 * Tests write_restore_directory and restore_inspected_pair on hand-built inspection results
 * instead of a real pair read from disk. SmallInspection fills an InspectedPair whose arrays view
 * its own word vectors and whose raw digests are computed from those same bytes, so a test can
 * replace one digest to force a mismatch. write_into fills an existing temporary directory
 * directly, while restore_inspected_pair is run against a destination inside another one. Each
 * result is checked against the files as read back from disk: the listing, the bytes, the digests
 * and parsed manifest members.
 */
#include "child_post_step/pair_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>

#include "base/staged_directory.h"
#include "base/staged_directory_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

namespace fs = std::filesystem;

// Reinterprets the words' storage as a byte string of size_bytes length, 4 bytes per word, for
// hashing and for comparing with file contents.
std::string bytes_of(std::span<const std::uint32_t> words) {
    return {reinterpret_cast<const char*>(words.data()), words.size_bytes()};
}

// Two small "verified" artifacts whose arrays view the test's words: negative zero, a
// subnormal and a NaN payload must come back bit for bit.
struct SmallInspection {
    std::vector<std::uint32_t> a{0x80000000, 0x00000001, 0x7fc00001, 0x3f800000};
    std::vector<std::uint32_t> b{0xbf800000};
    std::vector<std::uint32_t> c{0x00800000, 0x12345678};
    InspectedPair inspected;

    // The arrays hold views into a, b and c, so those vectors must live as long as inspected. The
    // checkpoint raw digest covers a's bytes followed by b's, the same order in which the carriers
    // are laid into the arena file.
    SmallInspection() {
        inspected.checkpoint.arrays = {{"a", a}, {"b", b}};
        inspected.checkpoint.array_sha256s = {sha256_hex(bytes_of(a)), sha256_hex(bytes_of(b))};
        inspected.history.arrays = {{"c", c}};
        inspected.history.array_sha256s = {sha256_hex(bytes_of(c))};
        PairReceiptFacts& facts = inspected.facts;
        facts.checkpoint.artifact_sha256 = sha256_hex("checkpoint artifact");
        facts.history.artifact_sha256 = sha256_hex("history artifact");
        facts.manifest_sha256 = sha256_hex("pair manifest");
        facts.checkpoint_raw_sha256 = sha256_hex(bytes_of(a) + bytes_of(b));
        facts.history_raw_sha256 = sha256_hex(bytes_of(c));
        // Choosing the idealized family here decides the schema, claim and status texts the
        // documents carry.
        facts.domain = sealed_pair_domain(PairFamily::idealized);
        facts.step = 12;
    }
};
// A default copy would keep spans pointing into the original object's vectors, so copying must
// stay impossible.
static_assert(!std::is_copy_constructible_v<SmallInspection>);

// Opens an existing directory and fills it as the staging step would, with no move into place
// afterwards.
Result<RestoreFacts> write_into(const fs::path& staging, const InspectedPair& inspected) {
    const Result<OwnedDescriptor> directory = open_directory(staging.string());
    if (!directory) return fail(directory.error());
    return write_restore_directory(directory->fd, staging.string(), inspected);
}

// Every value is compared by its text, numbers included, which is why byte counts below are
// checked as "16" and "4".
std::string field(const JsonValue& object, std::string_view key) { return (*json_require_key(object, key))->text; }

TEST(WriteRestoreDirectory, WritesBothArenasBitForBitWithTheirDocuments) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    const SmallInspection small;
    const Result<RestoreFacts> restored = write_into(dir.path, small.inspected);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(directory_listing(dir.path), (std::vector<std::string>{"checkpoint-arena.f32le", "history-arena.f32le",
                                                                     "manifest.json", "receipt.json"}));
    // a's four words give 16 bytes and b's one word gives 4, written back to back with nothing
    // between them.
    EXPECT_EQ(read_file_bytes(dir / "checkpoint-arena.f32le"), bytes_of(small.a) + bytes_of(small.b));
    EXPECT_EQ(read_file_bytes(dir / "history-arena.f32le"), bytes_of(small.c));
    const std::string manifest = read_file_bytes(dir / "manifest.json");
    const std::string receipt = read_file_bytes(dir / "receipt.json");
    // These equalities hold only because each arena file, read back, matched the inspected raw
    // digest.
    EXPECT_EQ(restored->checkpoint_arena_sha256, small.inspected.facts.checkpoint_raw_sha256);
    EXPECT_EQ(restored->history_arena_sha256, small.inspected.facts.history_raw_sha256);
    EXPECT_EQ(restored->manifest_sha256, sha256_hex(manifest));
    EXPECT_EQ(restored->receipt_sha256, sha256_hex(receipt));
    EXPECT_EQ(restored->family, PairFamily::idealized);
    EXPECT_EQ(restored->step, 12u);
    EXPECT_TRUE(python_json_round_trips(manifest));
    EXPECT_TRUE(python_json_round_trips(receipt));
    // The second carrier starts where the first ends.
    const JsonValue checkpoint = *json_require_key(*parse_canonical_json(manifest), "checkpoint").value();
    const JsonValue& second = (*json_require_key(checkpoint, "carriers"))->elements.at(1);
    // a has four words, so the second carrier b starts at byte 16, is 4 bytes long, and brings the
    // arena total to 20.
    EXPECT_EQ(field(second, "offset_nbytes"), "16");
    EXPECT_EQ(field(second, "nbytes"), "4");
    EXPECT_EQ(field(second, "sha256"), sha256_hex(bytes_of(small.b)));
    EXPECT_EQ(field(checkpoint, "nbytes"), "20");
    const JsonValue stored_receipt = *parse_canonical_json(receipt);
    EXPECT_EQ(field(stored_receipt, "manifest_sha256"), sha256_hex(manifest));
    // The status comes from the idealized family chosen in the constructor.
    EXPECT_EQ(field(stored_receipt, "status"), "PASS_IDEALIZED_ISND7_IINIT1_RAW_BIT_RESTORE");
    const JsonValue printed = *parse_canonical_json(printed_restore_receipt_text(*restored));
    EXPECT_EQ(field(printed, "receipt_sha256"), sha256_hex(receipt));
    // The seven shared members plus receipt_sha256.
    EXPECT_EQ(printed.members.size(), 8u);
}

// Only the expected digest is changed, never the words, so the bytes written and read back
// disagree with what the inspection claims.
TEST(WriteRestoreDirectory, RefusesAnArenaThatIsNotTheInspectedOne) {
    const struct {
        std::string what;
        bool is_history;
        std::string message;
    } cases[] = {
        {"checkpoint", false, "child restored arena changed raw bits"},
        {"history", true, "child restored arena changed raw bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SmallInspection small;
        (c.is_history ? small.inspected.facts.history_raw_sha256 : small.inspected.facts.checkpoint_raw_sha256) =
            sha256_hex("other");
        // Both cases give the same message, so the error text alone does not tell which arena was
        // refused.
        const Result<RestoreFacts> restored = write_into(dir.path, small.inspected);
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error(), c.message);
        // The documents are never written for arenas that differ.
        EXPECT_FALSE(fs::exists(dir / "manifest.json"));
    }
}

// Once the inspection has passed: the restore directory appears complete, and a file some
// other process drops into the staging directory after the fill is never published.
TEST(RestoreInspectedPair, PublishesTheDirectoryOnlyAsWritten) {
    TempDir dir;
    const SmallInspection small;
    {
        // With the plant in scope, the run is refused by the inventory check, and no destination
        // or staging sibling is left behind in the parent.
        const StagingPlant plant;
        const Result<RestoreFacts> refused = restore_inspected_pair(small.inspected, (dir / "out").string());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "child post-step restore file inventory changed");
        EXPECT_TRUE(fs::is_empty(dir.path));
    }
    // The same destination succeeds once the plant is gone, which shows the refused run left
    // nothing at that name.
    const Result<RestoreFacts> restored = restore_inspected_pair(small.inspected, (dir / "out").string());
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(directory_listing(dir / "out"), (std::vector<std::string>{"checkpoint-arena.f32le", "history-arena.f32le",
                                                                        "manifest.json", "receipt.json"}));
    EXPECT_EQ(restored->receipt_sha256, sha256_hex(read_file_bytes(dir / "out" / "receipt.json")));
    // The parent holds only the destination, so no hidden staging name remains after the move into
    // place.
    EXPECT_EQ(directory_listing(dir.path), std::vector<std::string>{"out"});
}

}  // namespace
}  // namespace child_post_step
