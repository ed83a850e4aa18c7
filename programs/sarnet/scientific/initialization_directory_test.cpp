/*
 * Checks the float32 byte image and the initialization directory writer against real files in a
 * temporary directory. One test writes the full initialized state and checks counts, byte totals,
 * sample manifest lines and an external Python check. The others drive small hand-built states
 * into refusals and mid-write failures. They pin which files remain and that manifest.json never
 * remains after a failure.
 */
#include "scientific/initialization_directory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <filesystem>
#include <limits>

#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Computed once on first use and shared by every test in this file.
const ScientificState& initialized_state() {
    static const ScientificState state = initialize_scientific_state();
    return state;
}

// Relies on each array entry sitting on its own line with a four-space indent. An absent name
// gives an empty string, so a later starts_with check on it fails.
std::string manifest_line_of(const std::string& manifest, std::string_view name) {
    const std::string start = "    {\"name\": \"" + std::string(name) + "\"";
    const std::size_t at = manifest.find(start);
    if (at == std::string::npos) return {};
    return manifest.substr(at, manifest.find('\n', at) - at);
}

TEST(F32LeBytes, WritesEachWordLowByteFirst) {
    // Negative zero and infinity show that sign and exponent bits pass through unchanged; an empty
    // span gives an empty image.
    const float words[] = {1.0f, -0.0f, std::bit_cast<float>(0x01020304u), std::numeric_limits<float>::infinity()};
    EXPECT_EQ(f32_le_bytes(words), std::string("\x00\x00\x80\x3f\x00\x00\x00\x80\x04\x03\x02\x01\x00\x00\x80\x7f", 16));
    EXPECT_EQ(f32_le_bytes({}), "");
}

TEST(InitializationDirectory, SealsEveryArrayThenTheManifest) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    const std::string directory = (temp / "init").string();
    const Result<InitializationSummary> summary = write_initialization_directory(initialized_state(), directory);
    ASSERT_TRUE(summary.has_value()) << summary.error();
    EXPECT_EQ(summary->directory, directory);
    EXPECT_EQ(summary->array_count, 25u);
    EXPECT_EQ(summary->array_nbytes, 50932572u);
    const std::string manifest = read_file_bytes(temp / "init" / "manifest.json");
    EXPECT_EQ(manifest, summary->manifest_text);
    EXPECT_EQ(summary->manifest_sha256, sha256_hex(manifest));

    const std::string xh = manifest_line_of(manifest, "xh");
    EXPECT_TRUE(xh.starts_with(
        R"(    {"name": "xh", "family": "coordinate", "stagger": "mass", "axes": "i", "bounds": [[-2, 123]], )"
        R"("shape": [126], "dtype": "<f4", "path": "xh.f32le", "nbytes": 504, "sha256": ")"))
        << xh;
    EXPECT_TRUE(xh.ends_with(R"(", "native_reference_path": null, "location": "mass"},)")) << xh;
    // th3d's 2667168 bytes are 126*126*42 words of 4 bytes each, just as xh's 504 bytes are 126
    // words.
    const std::string th3d = manifest_line_of(manifest, "th3d");
    EXPECT_TRUE(
        th3d.starts_with(R"(    {"name": "th3d", "family": "core", "stagger": "scalar", "axes": "ijk", )"
                         R"("bounds": [[-2, 123], [-2, 123], [0, 41]], "shape": [126, 126, 42], "dtype": "<f4", )"
                         R"("path": "th3d.f32le", "nbytes": 2667168, "sha256": ")"))
        << th3d;
    EXPECT_TRUE(th3d.ends_with(R"(", "native_reference_path": "post-getset-th3d.f32le"})")) << th3d;
    EXPECT_TRUE(
        manifest.ends_with("  ],\n  \"deferred\": [\"moisture carrier families\", \"TKE\", \"derived rho/rr/rf/prs/ppx "
                           "diagnostics\"]\n}\n"));

    // A Python script beside this test validates the whole manifest beyond these line checks.
    const ProgramRun check = run_python(
        {(std::filesystem::path(__FILE__).parent_path() / "initialization_manifest_check.py").string(), directory});
    EXPECT_EQ(check.exit_status, 0) << check.err;
}

TEST(InitializationDirectory, RefusesAnOutputDirectoryThatIsNotNew) {
    TempDir temp;
    const std::string existing = (temp / "existing").string();
    ASSERT_EQ(::mkdir(existing.c_str(), 0777), 0);
    write_file_bytes(temp / "existing" / "keep.txt", "kept");
    const std::string orphan = (temp / "missing" / "out").string();
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {existing, "I/O error: scientific output directory must be new (" + existing + "): File exists (os error 17)"},
        {orphan,
         "I/O error: scientific output directory must be new (" + orphan + "): No such file or directory (os error 2)"},
        // A NUL would reach the refusal line as a raw byte; the quoted form shows it as \0.
        {std::string("nul\0dir", 7),
         R"(I/O error: scientific output directory must be new ("nul\0dir"): file name contained an unexpected NUL byte)"},
    };
    // The tiny state is never written, because each path fails at mkdir; so no zz.f32le appears,
    // even inside the existing directory.
    ScientificState tiny;
    tiny.coordinates.push_back({"zz", "k", "mass", 0, 0, {1.0f}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<InitializationSummary> summary = write_initialization_directory(tiny, c.path);
        ASSERT_FALSE(summary.has_value());
        EXPECT_EQ(summary.error(), c.message);
    }
    EXPECT_EQ(read_file_bytes(temp / "existing" / "keep.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(temp / "existing" / "zz.f32le"));
}

// A failure after the directory exists keeps what was written and leaves no manifest,
// so the directory reads as incomplete.
TEST(InitializationDirectory, FailureAfterMkdirLeavesNoManifest) {
    TempDir temp;
    // Two coordinates with the same name make the second file write fail with EEXIST after the
    // directory and first file exist. The error has no directory wording because it comes from the
    // file write.
    ScientificState clash;
    clash.coordinates.push_back({"zz", "k", "mass", 0, 0, {1.0f}});
    clash.coordinates.push_back({"zz", "k", "mass", 0, 0, {2.0f}});
    const Result<InitializationSummary> summary = write_initialization_directory(clash, (temp / "out").string());
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(read_file_bytes(temp / "out" / "zz.f32le"), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_FALSE(std::filesystem::exists(temp / "out" / "manifest.json"));
}

// A manifest that cannot be written whole must not stay behind: its presence is what says
// the directory is complete. The child's file size limit lets the one-word array files
// through and stops the manifest part way.
TEST(InitializationDirectory, ManifestCutShortIsNotLeftBehind) {
    TempDir temp;
    const std::string directory = (temp / "out").string();
    // The file size limit is set in a forked child, so the test process keeps its own limit.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child, so the error text can be checked.
        std::signal(SIGXFSZ, SIG_IGN);
        // 512 bytes lets the 4-byte zz.f32le through and stops the longer manifest.json part way.
        const rlimit limit{512, 512};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
        ScientificState tiny;
        tiny.coordinates.push_back({"zz", "k", "mass", 0, 0, {1.0f}});
        const Result<InitializationSummary> summary = write_initialization_directory(tiny, directory);
        // Distinct exit codes tell apart a failed setrlimit (10), an unexpected success (11) and a
        // wrong message (12). _exit ends the child without running exit handlers inherited from
        // the test process.
        if (summary) ::_exit(11);
        ::_exit(summary.error() == "I/O error: File too large (os error 27)" ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The array file stays, while the cut-short manifest has been removed.
    EXPECT_EQ(read_file_bytes(temp / "out" / "zz.f32le"), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_FALSE(std::filesystem::exists(temp / "out" / "manifest.json"));
}

}  // namespace
