/*
 * Tests read_snapshot against files written by write_snapshot in this process. The first test
 * reads back a fresh checkpoint and history and requires the reader's receipt to be the writer's.
 * The second damages copies in one way each, by truncating, appending, flipping a bit or using the
 * python3 oracle's rewrite commands, and expects each to be refused with its exact message. Frame
 * and header damage is applied to header-only copies, since those checks come before any payload
 * is read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sha256/sha256.h"
#include "snapshot/snapshot_receipt.h"
#include "snapshot/snapshot_test_support.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The reader's required header keys in the bracketed form its refusal prints after "expected
// exactly".
constexpr std::string_view header_key_list =
    "[\"arrays\", \"authority_sha256\", \"byte_order\", \"capability\", \"claim_limit\", \"clock\", \"deferred\", "
    "\"payload_nbytes\", \"payload_order\", \"payload_sha256\", \"profile\", \"representation\", \"schema\", "
    "\"source_state_schema\"]";
constexpr std::string_view array_key_list =
    "[\"bounds\", \"meaning\", \"name\", \"nbytes\", \"offset\", \"rank\", \"role\", \"sha256\", \"shape\", "
    "\"stagger\", \"units\"]";

// Every write here uses the process-wide shared state, so writing costs no fresh regeneration.
SnapshotReceipt written(SnapshotKind kind, const fs::path& target) {
    const Result<SnapshotReceipt> receipt = write_snapshot(kind, shared_scientific_state(), target.string());
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return *receipt;
}

TEST(ReadSnapshot, ProvesAJustWrittenFileWithTheWritersReceipt) {
    const TempDir dir;
    for (const auto& [kind, name] :
         {std::pair{SnapshotKind::checkpoint, "s.cm1ckpt"}, {SnapshotKind::history, "s.cm1hist"}}) {
        SCOPED_TRACE(name);
        const SnapshotReceipt writer = written(kind, dir / name);
        const Result<SnapshotReceipt> reader = read_snapshot(kind, (dir / name).string());
        ASSERT_TRUE(reader.has_value()) << reader.error();
        // Both receipts are compared as their canonical JSON text, so every field, kind included,
        // must agree.
        EXPECT_EQ(snapshot_receipt_json(copy_snapshot_receipt(*reader)), snapshot_receipt_json(writer));
        // The writer's artifact digest must be the SHA-256 of the bytes actually on disk.
        EXPECT_EQ(writer.artifact_sha256, sha256_hex(read_file_bytes(dir / name)));
    }
}

// The header length is read as a little-endian 64-bit count from bytes 8 to 15, after the 8-byte
// magic, and the payload starts 16 bytes plus that length into the file.
std::string payload_of(const std::string& file) {
    std::uint64_t header_nbytes = 0;
    for (int b = 7; b >= 0; --b)
        header_nbytes = header_nbytes << 8 | static_cast<std::uint8_t>(file[8 + b]);
    return file.substr(16 + header_nbytes);
}

// One refusal per row, each read in this process: the rows that pass the frame and header
// checks regenerate and encode the 51 MB state again, as every read does.
TEST(ReadSnapshot, RefusesEveryDamageAtItsOwnCheck) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    const fs::path checkpoint = dir / "good.cm1ckpt";
    const fs::path history = dir / "good.cm1hist";
    written(SnapshotKind::checkpoint, checkpoint);
    written(SnapshotKind::history, history);
    const std::string checkpoint_bytes = read_file_bytes(checkpoint);
    const std::string history_bytes = read_file_bytes(history);
    // The sealed payload digests are taken from the good files so the payload rows can build their
    // expected messages.
    const std::string checkpoint_payload_sha256 = sha256_hex(payload_of(checkpoint_bytes));
    // The frame and header checks come before the payload is looked at, so their rows damage
    // a copy that stops after the header: the same refusal, without rewriting 51 MB a row.
    const fs::path checkpoint_head = dir / "head.cm1ckpt";
    const fs::path history_head = dir / "head.cm1hist";
    // The header-only copy is the whole file less its payload, that is, prefix and header alone.
    const std::string head_bytes =
        checkpoint_bytes.substr(0, checkpoint_bytes.size() - payload_of(checkpoint_bytes).size());
    write_file_bytes(checkpoint_head, head_bytes);
    write_file_bytes(history_head, history_bytes.substr(0, history_bytes.size() - payload_of(history_bytes).size()));
    const std::string history_payload_sha256 = sha256_hex(payload_of(history_bytes));

    int serial = 0;
    // One serial counter is shared with rewritten, so no two damaged files ever share a name.
    const auto damaged_copy = [&](const std::string& bytes) {
        const fs::path path = dir / ("damaged-" + std::to_string(serial++));
        write_file_bytes(path, bytes);
        return path;
    };
    // Flips the lowest bit of the byte from_end places before the end; from_end 5 flips the
    // fifth-to-last byte, which lies in the payload.
    const auto flipped = [&](const std::string& bytes, std::size_t from_end) {
        std::string copy = bytes;
        copy[copy.size() - from_end] ^= 0x01;
        return copy;
    };
    // The oracle's rewrite command copies source to a new file with one edit applied; an oracle
    // failure fails the test here but still returns the path.
    const auto rewritten = [&](const fs::path& source, std::vector<std::string> operation) {
        const fs::path path = dir / ("rewritten-" + std::to_string(serial++));
        std::vector<std::string> args{"-S", SNAPSHOT_ORACLE, "rewrite", source.string(), path.string()};
        args.insert(args.end(), operation.begin(), operation.end());
        const ProgramRun run = run_python(args);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return path;
    };

    // The link points at a good checkpoint, so it is refused only for being a symlink.
    fs::create_symlink(checkpoint, dir / "link.cm1ckpt");
    fs::create_directory(dir / "folder.cm1ckpt");
    ASSERT_EQ(::mkfifo((dir / "fifo.cm1ckpt").c_str(), 0600), 0);
    const fs::path oversized = dir / "oversized.cm1ckpt";
    { std::ofstream(oversized).put('x'); }
    // One byte over the 67371024 cap that the oversized row's message names.
    fs::resize_file(oversized, 67371025);
    // Read as it is, this copy fails the payload digest check; resealed by the oracle, it is
    // refused at the header comparison instead.
    std::string resealed_flip = flipped(checkpoint_bytes, 5);

    const struct Row {
        SnapshotKind kind;
        fs::path path;
        std::string message;  // {} stands for the path
    } rows[] = {
        {SnapshotKind::checkpoint, dir / "missing.cm1ckpt",
         "cannot inspect snapshot input {}: No such file or directory (os error 2)"},
        {SnapshotKind::checkpoint, dir / "link.cm1ckpt", "snapshot input {} is not a regular non-symlink file"},
        {SnapshotKind::checkpoint, dir / "folder.cm1ckpt", "snapshot input {} is not a regular non-symlink file"},
        {SnapshotKind::checkpoint, dir / "fifo.cm1ckpt", "snapshot input {} is not a regular non-symlink file"},
        {SnapshotKind::checkpoint, oversized, "snapshot input has 67371025 bytes; maximum is 67371024"},
        {SnapshotKind::checkpoint, damaged_copy(checkpoint_bytes.substr(0, 15)),
         "{} is too short for a checkpoint envelope"},
        {SnapshotKind::checkpoint, history, "{} magic does not identify a checkpoint artifact"},
        {SnapshotKind::history, checkpoint, "{} magic does not identify a history artifact"},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"header-length", "262145"}),
         "snapshot header length 262145 exceeds 262144"},
        {SnapshotKind::checkpoint, damaged_copy(checkpoint_bytes.substr(0, 100)),
         "snapshot header length extends past the artifact"},
        {SnapshotKind::checkpoint, damaged_copy(head_bytes.substr(0, 18) + "\xff" + head_bytes.substr(19)),
         "snapshot header JSON is invalid: header is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"spaced"}),
         "snapshot header is not canonical sorted-key compact UTF-8 JSON"},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"set", "extra", "1"}),
         "snapshot header keys are [\"arrays\", \"authority_sha256\", \"byte_order\", \"capability\", "
         "\"claim_limit\", \"clock\", \"deferred\", \"extra\", \"payload_nbytes\", \"payload_order\", "
         "\"payload_sha256\", \"profile\", \"representation\", \"schema\", \"source_state_schema\"]; expected "
         "exactly " +
             std::string(header_key_list)},
        {SnapshotKind::history, rewritten(history_head, {"drop", "clock"}),
         "snapshot header keys are [\"arrays\", \"authority_sha256\", \"byte_order\", \"capability\", "
         "\"claim_limit\", \"deferred\", \"payload_nbytes\", \"payload_order\", \"payload_sha256\", \"profile\", "
         "\"representation\", \"schema\", \"source_state_schema\"]; expected exactly " +
             std::string(header_key_list)},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"set", "arrays", "{}"}),
         "snapshot header.arrays: expected a JSON array"},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"set-array", "3", "dtype", "\"<f4\""}),
         "snapshot array header keys are [\"bounds\", \"dtype\", \"meaning\", \"name\", \"nbytes\", \"offset\", "
         "\"rank\", \"role\", \"sha256\", \"shape\", \"stagger\", \"units\"]; expected exactly " +
             std::string(array_key_list)},
        {SnapshotKind::checkpoint,
         rewritten(checkpoint_head, {"set", "schema", "\"nimbrel-cm1.history/post-getset-observational-v1\""}),
         "snapshot header.schema is \"nimbrel-cm1.history/post-getset-observational-v1\"; expected "
         "\"nimbrel-cm1.checkpoint/startup-post-getset-v1\""},
        {SnapshotKind::history, rewritten(history_head, {"set", "authority_sha256", "7"}),
         "snapshot header.authority_sha256: expected a JSON string"},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"set", "profile", "\"sealed-product-\\\"\\n/v1\""}),
         "snapshot header.profile is \"sealed-product-\\\"\\n/v1\"; expected \"sealed-product-120x120x40/v1\""},
        {SnapshotKind::checkpoint, rewritten(checkpoint_head, {"set", "source_state_schema", "\"v2\""}),
         "snapshot header.source_state_schema is \"v2\"; expected \"nimbrel-cm1.sealed-scientific-initialization/v1\""},
        {SnapshotKind::checkpoint, rewritten(damaged_copy(resealed_flip), {"reseal"}),
         "checkpoint header does not match the sealed startup-post-getset-state-only contract; unknown fields, "
         "clocks, geometry, identities, hashes, or coverage are refused"},
        {SnapshotKind::history,
         rewritten(history_head, {"set", "clock",
                                  "{\"acoustic_substep\":0,\"boundary\":\"b\","
                                  "\"model_time_f64_bits\":\"0000000000000000\","
                                  "\"nstep\":1,\"rk_stage\":0}"}),
         "history header does not match the sealed observational-post-getset-history-only contract; unknown "
         "fields, clocks, geometry, identities, hashes, or coverage are refused"},
        {SnapshotKind::checkpoint, damaged_copy(checkpoint_bytes + std::string(1, '\0')),
         "checkpoint payload has 50932573 bytes; expected 50932572"},
        {SnapshotKind::checkpoint, damaged_copy(resealed_flip),
         "checkpoint payload SHA-256 is " + sha256_hex(payload_of(resealed_flip)) + "; expected sealed " +
             checkpoint_payload_sha256},
        {SnapshotKind::history, damaged_copy(flipped(history_bytes, history_bytes.size() / 2)),
         "history payload SHA-256 is " + sha256_hex(payload_of(flipped(history_bytes, history_bytes.size() / 2))) +
             "; expected sealed " + history_payload_sha256},
    };
    // Each row is read in this process, and only the first "{}" in a message is replaced by the
    // row's path.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.filename().string());
        std::string message = row.message;
        // The 15-byte copy ends inside the 16-byte prefix, and the 100-byte copy ends inside the
        // header, hence the two different refusals.
        if (const std::size_t at = message.find("{}"); at != std::string::npos)
            message.replace(at, 2, row.path.string());
        const Result<SnapshotReceipt> read = read_snapshot(row.kind, row.path.string());
        // Replacing the byte at file index 18, index 2 of the header that begins at 16, gives the
        // UTF-8 refusal "from index 2".
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), message);
    }
}

}  // namespace
