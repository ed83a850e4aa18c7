/*
 * Tests publishing forecast artifacts to disk. The reported facts and digests must match the
 * written file, and the bytes must match what a Python writer produces and what a Python reader
 * reports. Existing targets, symlinks and bad parent directories are refused with exact messages,
 * the target is left untouched and no temporary is left behind. The temporary-name counter steps
 * past stale temporaries and gives up after 64 collisions. A "./" relative path publishes into the
 * current directory.
 */
#include "forecast/artifact_publisher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/atomic_publish.h"
#include "forecast/forecast_test_fixture.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Looks only at the direct entries of dir, not subdirectories, and counts any name containing
// ".cm1tmp-" as a leftover temporary.
bool has_temporary(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().find(".cm1tmp-") != std::string::npos) return true;
    }
    return false;
}

// Builds the temporary name this process would use for a given attempt number, so a test can plant
// a file exactly where the publisher will look.
std::string temporary_for(const std::string& file_name, std::uint64_t attempt) {
    return publish_temporary_name(file_name, ::getpid(), attempt);
}

// Both kinds are published into the same directory. The counts, step and clock bits are those of
// the oracle fixture, and the digest and size must equal what is read back from disk.
TEST(PublishForecastArtifact, WritesTheEncodedFileAndReportsItsFacts) {
    const TempDir dir;
    const FixtureFrame fixture = oracle_fixture();
    for (const ArtifactKind kind : {ArtifactKind::checkpoint, ArtifactKind::history}) {
        const fs::path target = dir / (kind == ArtifactKind::checkpoint ? "out.cm1fcp" : "out.cm1fhs");
        const Result<PublishedForecastArtifact> published =
            publish_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), kind, target.string());
        ASSERT_TRUE(published.has_value()) << published.error();
        EXPECT_EQ(published->kind, kind);
        EXPECT_EQ(published->artifact_sha256, sha256_of_file(target));
        EXPECT_EQ(published->artifact_nbytes, fs::file_size(target));
        EXPECT_EQ(published->array_count, 3u);
        EXPECT_EQ(published->scalar_count, 4u);
        EXPECT_EQ(published->blob_count, 2u);
        EXPECT_EQ(published->step, 42u);
        EXPECT_EQ(published->model_time_f64_bits, "40a5180000000000");
        EXPECT_EQ(published->contract_sha256, forecast_contract_sha256(fixture.contract));
    }
    EXPECT_FALSE(has_temporary(dir.path));
}

// Needs Python. The Python reader's JSON must match exactly, with key order and the trailing
// newline included. The oracle fixture's checkpoint must also be byte-identical to the file the
// Python writer produced.
TEST(PublishForecastArtifact, MatchesThePythonWriterAndReader) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    run_python_writer(dir.path);
    const FixtureFrame fixture = sized_fixture(1000);
    for (const auto& [kind, word] :
         {std::pair{ArtifactKind::checkpoint, "checkpoint"}, std::pair{ArtifactKind::history, "history"}}) {
        const fs::path target = dir / (std::string("ours.") + word);
        const auto published =
            publish_forecast_artifact_of_kind(fixture.contract, frame_view(fixture.frame), kind, target.string());
        ASSERT_TRUE(published.has_value()) << published.error();
        const ProgramRun run = run_python({FORECAST_ARTIFACT_ORACLE, "read", word, target.string()});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, "{\"artifact_sha256\": \"" + published->artifact_sha256 + "\", \"contract_sha256\": \"" +
                               published->contract_sha256 + "\", \"header_sha256\": \"" + published->header_sha256 +
                               "\", \"payload_sha256\": \"" + published->payload_sha256 + "\"}\n");
    }
    const FixtureFrame oracle = oracle_fixture();
    const fs::path target = dir / "ours.cm1fcp";
    ASSERT_TRUE(publish_forecast_artifact(target.string(), oracle.contract, frame_view(oracle.frame)).has_value());
    EXPECT_EQ(read_file_bytes(target), read_file_bytes(dir / "fixture.cm1fcp"));
}

// A symlink to an existing file is refused as existing. A dangling symlink passes the existence
// check but the final hard link fails with EEXIST, so that case reports the atomic-publish failure
// instead. "/./" still names its parent as d + "/plain-file". A bare name has an empty parent, so
// nothing follows "directory " in its message.
TEST(PublishForecastArtifact, NeverReplacesAnythingAndLeavesNoTemporary) {
    const TempDir dir;
    write_file_bytes(dir / "existing", "keep");
    fs::create_directory(dir / "subdir");
    fs::create_symlink(dir / "existing", dir / "link-to-existing");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    write_file_bytes(dir / "plain-file", "");
    const std::string d = dir.path.string();
    struct Case {
        std::string target, message;
    };
    const Case cases[] = {
        {d + "/existing", "snapshot output already exists and will not be overwritten: " + d + "/existing"},
        {d + "/subdir", "snapshot output already exists and will not be overwritten: " + d + "/subdir"},
        {d + "/link-to-existing",
         "snapshot output already exists and will not be overwritten: " + d + "/link-to-existing"},
        {d + "/dangling", "atomic snapshot publish to " + d +
                              "/dangling failed without overwriting the target: File exists (os error 17)"},
        {d + "/missing/out.cm1fcp",
         "cannot inspect snapshot output directory " + d + "/missing: No such file or directory (os error 2)"},
        {d + "/plain-file/out.cm1fcp", "snapshot output parent is not a directory: " + d + "/plain-file"},
        {d + "/plain-file/./out.cm1fcp", "snapshot output parent is not a directory: " + d + "/plain-file"},
        {"nimbrel-bare-name.cm1fcp",
         "cannot inspect snapshot output directory : No such file or directory (os error 2)"},
        {"", "snapshot output has no parent directory: "},
        {"/", "snapshot output already exists and will not be overwritten: /"},
        {d + "/subdir/..", "snapshot output already exists and will not be overwritten: " + d + "/subdir/.."},
    };
    const FixtureFrame fixture = oracle_fixture();
    for (const Case& c : cases) {
        const auto published = publish_forecast_artifact(c.target, fixture.contract, frame_view(fixture.frame));
        ASSERT_FALSE(published.has_value()) << c.target;
        EXPECT_EQ(published.error(), c.message);
    }
    // The first case's file still holds "keep", so no refusal overwrote anything.
    EXPECT_EQ(read_file_bytes(dir / "existing"), "keep");
    // The dangling link still points to "nowhere", and nothing was created through it.
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), dir / "nowhere");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_FALSE(has_temporary(dir.path));
}

TEST(PublishForecastArtifact, StepsOverStaleTemporariesAndGivesUpAfter64) {
    const TempDir dir;
    const FixtureFrame fixture = oracle_fixture();
    const std::uint64_t next = next_publish_temporary_attempt();
    write_file_bytes(dir / temporary_for("a.cm1fcp", next), "stale");
    ASSERT_TRUE(publish_forecast_artifact((dir / "a.cm1fcp").string(), fixture.contract, frame_view(fixture.frame))
                    .has_value());
    EXPECT_EQ(read_file_bytes(dir / temporary_for("a.cm1fcp", next)), "stale");
    EXPECT_EQ(next_publish_temporary_attempt(), next + 2);

    const std::uint64_t first = next_publish_temporary_attempt();
    // The 64 planted names, first through first + 63, cover every attempt the publisher makes, so
    // each attempt collides and the publish is refused.
    for (std::uint64_t i = 0; i < 64; ++i)
        write_file_bytes(dir / temporary_for("b.cm1fcp", first + i), "");
    const auto refused =
        publish_forecast_artifact((dir / "b.cm1fcp").string(), fixture.contract, frame_view(fixture.frame));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "could not reserve an atomic snapshot temporary after 64 collisions: File exists (os error 17)");
    EXPECT_FALSE(fs::exists(dir / "b.cm1fcp"));
}

// The working directory is restored before any ASSERT. An early return from a failed assertion
// would otherwise leave the process inside a directory that is about to be removed.
TEST(PublishForecastArtifact, PublishesIntoTheCurrentDirectoryThroughDotSlash) {
    const TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    const FixtureFrame fixture = oracle_fixture();
    const auto published = publish_forecast_artifact("./here.cm1fcp", fixture.contract, frame_view(fixture.frame));
    fs::current_path(before);
    ASSERT_TRUE(published.has_value()) << published.error();
    EXPECT_TRUE(fs::is_regular_file(dir / "here.cm1fcp"));
}

}  // namespace
