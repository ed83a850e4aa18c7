#include "base/input_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/test_support.h"

namespace {

TEST(ReadRegularInputFile, RefusesAnythingButARegularFile) {
    TempDir dir;
    write_file_bytes(dir / "doc", "{}");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string not_regular = "I/O error: operator manifest must be a regular non-symlink file";
    for (const char* name : {"link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        const Result<std::string> read = read_regular_input_file("operator manifest", (dir / name).string());
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), not_regular);
    }
    const std::string missing = (dir / "missing").string();
    const Result<std::string> read = read_regular_input_file("operator manifest", missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              "I/O error: could not inspect operator manifest " + missing + ": No such file or directory (os error 2)");
}

TEST(ReadRegularInputFile, ReadsWholeFilesAndChecksTheCapBeforeReading) {
    TempDir dir;
    write_file_bytes(dir / "empty", "");
    write_file_bytes(dir / "doc", "0123456789");
    const auto cap_at = [](std::uint64_t max_nbytes) {
        return InputSizeCap{max_nbytes, [](std::uint64_t n) { return "doc has " + std::to_string(n) + " bytes"; }};
    };
    // /proc files report a size of 0 and hold more: the cap holds while reading, which
    // stops one byte past it.
    const struct {
        std::string path;
        std::optional<InputSizeCap> cap;
        std::string_view outcome;  // the content, or the refusal
    } cases[] = {
        {(dir / "empty").string(), std::nullopt, ""},
        {(dir / "doc").string(), std::nullopt, "0123456789"},
        {(dir / "doc").string(), cap_at(10), "0123456789"},
        {(dir / "doc").string(), cap_at(UINT64_MAX), "0123456789"},
        {(dir / "doc").string(), cap_at(9), "doc has 10 bytes"},
        {(dir / "doc").string(), cap_at(0), "doc has 10 bytes"},
        {"/proc/self/status", cap_at(10), "doc has 11 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.cap ? ", cap " + std::to_string(c.cap->max_nbytes) : ""));
        const Result<std::string> read = read_regular_input_file("doc", c.path, c.cap);
        EXPECT_EQ(read ? *read : read.error(), c.outcome);
    }
}

TEST(WriteNewFileSynced, CreatesNewAndNeverReplaces) {
    TempDir dir;
    ASSERT_TRUE(write_new_file_synced((dir / "out").string(), "bytes").has_value());
    EXPECT_EQ(read_file_bytes(dir / "out"), "bytes");

    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"out", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        const Result<void> written = write_new_file_synced((dir / name).string(), "other");
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), "I/O error: File exists (os error 17)");
    }
    EXPECT_EQ(read_file_bytes(dir / "out"), "bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(WriteNewFileSynced, RemovesItsOwnFileWhenTheWriteFails) {
    // A file-size limit makes the write fail after the exclusive create succeeded; the
    // child reports through its exit status whether the half-written file is gone.
    TempDir dir;
    const std::string target = (dir / "out").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const Result<void> written = write_new_file_synced(target, "more than four bytes");
        const bool refused = !written.has_value() && written.error().starts_with("I/O error: File too large");
        ::_exit(refused && !std::filesystem::exists(target) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
