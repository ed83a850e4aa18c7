/*
 * Runs restore end to end on a small restart artifact that has been built and verified. The first
 * test checks that the output holds exactly the three files, that the arena equals the original
 * raw bytes, and that manifest and receipt match an external Python oracle's documents. It also
 * checks that a second restore writes identical files. The other tests pass destinations that must
 * be refused, or use the before_move hook to race a directory into the destination or a file into
 * staging. In each case the surrounding directory listing must be unchanged afterwards.
 */
#include "cartesian_restart/restart_restore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "restart_test_documents.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Keeps the build inputs with the verified artifact, because tests compare restored bytes with
// restart.arena.
struct VerifiedRestart {
    SmallRestart restart;
    VerifiedRestartArtifact verified;
};

// Builds the artifact, then verifies it against the digests the build reported, before any restore
// is attempted.
VerifiedRestart verified_restart(const fs::path& dir) {
    SmallRestart restart = small_restart(dir);
    const Result<RestartBuildResult> built = build_restart_artifact(restart.inputs);
    EXPECT_TRUE(built.has_value()) << built.error();
    Result<VerifiedRestartArtifact> verified =
        verify_restart_artifact(restart.inputs.output_path, built->published.contract_sha256,
                                built->published.artifact_sha256, built->inventory_sha256);
    EXPECT_TRUE(verified.has_value()) << verified.error();
    return {std::move(restart), std::move(*verified)};
}

TEST(RestoreRestartDirectory, WritesTheArenaBackWithTheDocumentsTheOracleDerives) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    const VerifiedRestart v = verified_restart(dir.path);
    const Result<std::string> receipt = restore_restart_directory(v.verified, (dir / "out").string());
    ASSERT_TRUE(receipt.has_value()) << receipt.error();
    EXPECT_EQ(directory_listing(dir / "out"),
              (std::vector<std::string>{"cartesian-carriers.f32le", "manifest.json", "receipt.json"}));
    // Bit for bit: the restored arena equals the raw bytes the build consumed.
    EXPECT_EQ(read_file_bytes(dir / "out" / "cartesian-carriers.f32le"), v.restart.arena);
    EXPECT_EQ(read_file_bytes(dir / "out" / "receipt.json"), *receipt);

    const RestartBuildInputs& in = v.restart.inputs;
    const std::vector<std::string> oracle = oracle_documents(dir.path, in);
    // Index 1 is the oracle's manifest and index 2 its receipt; index 0 is not compared here.
    ASSERT_EQ(oracle.size(), 3u);
    EXPECT_EQ(read_file_bytes(dir / "out" / "manifest.json"), oracle[1]);
    EXPECT_EQ(*receipt, oracle[2]);
    // The receipt's arena digest is the one build was given.
    EXPECT_NE(receipt->find(R"("arena_sha256":")" + in.raw_sha256 + "\""), std::string::npos);

    // A second restore, named with a trailing slash, writes the same three files.
    const Result<std::string> again = restore_restart_directory(v.verified, (dir / "again/").string());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *receipt);
    for (const std::string_view name : {"cartesian-carriers.f32le", "manifest.json", "receipt.json"})
        EXPECT_EQ(read_file_bytes(dir / "again" / name), read_file_bytes(dir / "out" / name)) << name;
    // No staging directory remains beside the two outputs; the other names are the build inputs
    // and the artifact.
    EXPECT_EQ(directory_listing(dir.path), (std::vector<std::string>{"again", "inventory.json", "out", "raw.f32le",
                                                                     "restart.cm1fcp", "scheduler.json"}));
}

TEST(RestoreRestartDirectory, RefusedDestinationsAreLeftAsTheyWere) {
    TempDir dir;
    const VerifiedRestart v = verified_restart(dir.path);
    fs::create_directory(dir / "empty");
    write_file_bytes(dir / "file", "x");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const std::string replace = "refusing to replace Cartesian restore destination ";
    const std::string name = "Cartesian restore destination needs a UTF-8 file name";
    // Any existing entry is refused, even an empty directory or a dangling symlink. A parent that
    // is a file counts as missing. empty/.. is refused as occupied. An empty path and a non-UTF-8
    // name both fail the file-name check.
    const struct {
        std::string destination, message;
    } cases[] = {
        {(dir / "empty").string(), replace + (dir / "empty").string()},
        {(dir / "file").string(), replace + (dir / "file").string()},
        {(dir / "dangling").string(), replace + (dir / "dangling").string()},
        {(dir / "dangling/").string(), replace + (dir / "dangling/").string()},
        {(dir / "missing" / "out").string(), "Cartesian restore parent does not exist: " + (dir / "missing").string()},
        {(dir / "file" / "out").string(), "Cartesian restore parent does not exist: " + (dir / "file").string()},
        {(dir / "n\xff").string(), name},
        {(dir / "empty" / "..").string(), replace + (dir / "empty" / "..").string()},
        {"", name},
    };
    // The listing is compared after every case, so no refusal may leave a staging directory
    // behind.
    const std::vector<std::string> before = directory_listing(dir.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        const Result<std::string> receipt = restore_restart_directory(v.verified, c.destination);
        ASSERT_FALSE(receipt.has_value());
        EXPECT_EQ(receipt.error(), c.message);
        EXPECT_EQ(directory_listing(dir.path), before);
    }
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    EXPECT_EQ(read_file_bytes(dir / "file"), "x");
}

// A directory that appears at the destination after the check is never replaced, not
// even an empty one, and the staging directory goes.
TEST(RestoreRestartDirectory, ADirectoryThatAppearsBeforeTheMoveIsKept) {
    TempDir dir;
    const VerifiedRestart v = verified_restart(dir.path);
    const std::vector<std::string> before = directory_listing(dir.path);
    // The hook creates the destination between the destination check and the move.
    const Result<std::string> receipt =
        restore_restart_directory(v.verified, (dir / "out").string(), [&] { fs::create_directory(dir / "out"); });
    ASSERT_FALSE(receipt.has_value());
    // The move fails with EEXIST rather than replacing the empty directory.
    EXPECT_EQ(receipt.error(), "I/O error: File exists (os error 17)");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    fs::remove(dir / "out");
    // Once the raced directory is removed, the listing equals the starting one, so the staging
    // directory was removed too.
    EXPECT_EQ(directory_listing(dir.path), before);
}

// Another process's file dropped into the staging directory while it fills is never
// published: the restore is refused and the staging directory, the file with it, goes.
TEST(RestoreRestartDirectory, AFileDroppedIntoTheStagingDirectoryIsNeverPublished) {
    TempDir dir;
    const VerifiedRestart v = verified_restart(dir.path);
    const std::vector<std::string> before = directory_listing(dir.path);
    const Result<std::string> receipt = restore_restart_directory(v.verified, (dir / "out").string(), [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path)) {
            // Staging directories for a target named out are found by this hidden prefix.
            if (entry.path().filename().string().starts_with(".out.partial-"))
                write_file_bytes(entry.path() / "foreign.bin", "f");
        }
    });
    ASSERT_FALSE(receipt.has_value());
    // The name check before the move sees the extra file and refuses to publish.
    EXPECT_EQ(receipt.error(), "Cartesian restore directory inventory changed");
    EXPECT_EQ(directory_listing(dir.path), before);
}

}  // namespace
