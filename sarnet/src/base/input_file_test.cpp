/*
 * Exercises both readers and the exclusive writer against real files in temporary directories.
 * Links, directories, FIFOs and missing paths are refused with their expected texts. Caps are
 * checked both before and during reading, with /proc files standing in for sizes that do not match
 * their content. The writer is shown never to replace an existing name, and to remove its own file
 * when a later step fails. Those faults are injected inside a child process, so the file-size
 * limit and refused opens stay out of the test process.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include "test_support/fault_injection.h"
#include "test_support/test_support.h"

namespace {

TEST(ReadRegularInputFile, RefusesAnythingButARegularFile) {
    TempDir dir;
    write_file_bytes(dir / "doc", "{}");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    // O_NONBLOCK lets the reader open the FIFO without waiting for a writer; fstat then refuses it
    // as not regular.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string not_regular = "I/O error: operator manifest must be a regular non-symlink file";
    // The link is refused at the lstat and the other two by their type, all with the same text.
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
        // One comparison covers both outcomes: the content when read, the refusal text otherwise.
        EXPECT_EQ(read ? *read : read.error(), c.outcome);
    }
}

TEST(WriteNewFileSynced, CreatesNewAndNeverReplaces) {
    TempDir dir;
    ASSERT_TRUE(write_new_file_synced((dir / "out").string(), "bytes").has_value());
    EXPECT_EQ(read_file_bytes(dir / "out"), "bytes");

    // O_EXCL refuses the dangling link even though its target is missing, and the target is not
    // created, as the check at the end shows.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"out", "dangling", "folder"}) {
        SCOPED_TRACE(name);
        const Result<void> written = write_new_file_synced((dir / name).string(), "other");
        ASSERT_FALSE(written.has_value());
        // os error 17 is EEXIST, the same for a file, a dangling link and a directory.
        EXPECT_EQ(written.error(), "I/O error: File exists (os error 17)");
    }
    EXPECT_EQ(read_file_bytes(dir / "out"), "bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

// A file-size limit makes the write fail after the exclusive create succeeded; refused
// directory opens make the parent's sync fail after the file is complete. The child
// reports through its exit status whether the refusal came and the file is gone.
TEST(WriteNewFileSynced, RemovesItsOwnFileWhenALaterStepFails) {
    enum class Fault { file_size_limit, parent_not_openable };
    const struct {
        Fault fault;
        std::string_view refusal_prefix;
    } cases[] = {
        {Fault::file_size_limit, "I/O error: File too large"},
        {Fault::parent_not_openable, "I/O error: Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal_prefix);
        TempDir dir;
        const std::string target = (dir / "out").string();
        EXPECT_TRUE(holds_in_child([&] {
            if (c.fault == Fault::file_size_limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit small{4, 4};
                ::setrlimit(RLIMIT_FSIZE, &small);
            } else {
                // The refusal expected here comes from opening the parent for its sync, after the
                // file has been written.
                refuse_directory_opens();
            }
            const Result<void> written = write_new_file_synced(target, "more than four bytes");
            const bool refused = !written.has_value() && written.error().starts_with(c.refusal_prefix);
            // The child passes only when the refusal has the expected prefix and the created file
            // is gone.
            return refused && !std::filesystem::exists(target);
        }));
    }
}

}  // namespace

namespace {

// Each refusal of the stable reader carries what its caller needs to word it.
TEST(ReadStableRegularFile, ReportsWhereItStopped) {
    TempDir dir;
    write_file_bytes(dir / "doc", "0123456789");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::uint64_t max_nbytes;
        StableReadFailure failure;
        int error_number;
        std::uint64_t expected_nbytes, found_nbytes;
    } cases[] = {
        {(dir / "missing").string(), 100, StableReadFailure::cannot_inspect, ENOENT, 0, 0},
        {(dir / "link").string(), 100, StableReadFailure::not_regular, 0, 0, 0},
        {(dir / "fifo").string(), 100, StableReadFailure::not_regular, 0, 0, 0},
        {dir.path.string(), 100, StableReadFailure::not_regular, 0, 0, 0},
        {(dir / "doc").string(), 9, StableReadFailure::too_large, 0, 9, 10},
        // /proc files report a size of 0 and hold more: what follows the promised size is
        // counted, not stored.
        {"/proc/self/status", 100, StableReadFailure::changed_while_reading, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto read = read_stable_regular_file(c.path, c.max_nbytes);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().failure, c.failure);
        EXPECT_EQ(read.error().error_number, c.error_number);
        EXPECT_EQ(read.error().expected_nbytes, c.expected_nbytes);
        if (c.failure == StableReadFailure::changed_while_reading) {
            EXPECT_GT(read.error().found_nbytes, 100u);
        } else {
            EXPECT_EQ(read.error().found_nbytes, c.found_nbytes);
        }
    }
    // A cap equal to the file's size is accepted.
    const auto read = read_stable_regular_file((dir / "doc").string(), 10);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), "0123456789");
}

}  // namespace
