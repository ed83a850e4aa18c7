/*
 * Tests the new-file writers on existing names, dangling links and writes that fail under a
 * file-size limit, and tests write_all_ranges_fd's windows on files and on a pipe. The limit and
 * signal changes run inside holds_in_child, whose exit status carries the verdict, so they stay
 * out of the test process.
 */
#include "base/new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "base/owned_descriptor.h"
#include "test_support/fault_injection.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The two writers that work relative to an open directory, each given "head" and "er".
using WriterAt = std::function<Result<void>(int directory_fd, std::string_view name)>;
// Both writers produce the bytes "header": one as one text, one as "head", an empty piece and
// "er".
const struct {
    std::string_view what;
    WriterAt write;
} writers_at[] = {
    {"one text, directory synced",
     [](int fd, std::string_view name) { return write_new_file_synced_at(fd, name, "header"); }},
    {"pieces of an arena",
     [](int fd, std::string_view name) {
         const std::string_view pieces[] = {"head", "", "er"};
         return write_arena_file(fd, name, pieces);
     }},
};

TEST(WriteNewFileAt, CreatesInTheOpenDirectoryAndNeverThroughALink) {
    for (const auto& writer : writers_at) {
        SCOPED_TRACE(writer.what);
        TempDir dir;
        write_file_bytes(dir / "taken", "kept");
        // The dangling link must be refused with EEXIST, not followed; the check that "nowhere"
        // was never created comes after.
        fs::create_symlink(dir / "nowhere", dir / "dangling");
        const OwnedDescriptor directory(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(writer.write(directory.fd, "new").has_value());
        EXPECT_EQ(read_file_bytes(dir / "new"), "header");
        // A second write of "new" is refused too, and its refusal must not remove the first "new".
        for (const std::string name : {"taken", "dangling", "new"}) {
            SCOPED_TRACE(name);
            const Result<void> written = writer.write(directory.fd, name);
            ASSERT_FALSE(written.has_value());
            // Text and number for EEXIST on this host.
            EXPECT_EQ(written.error(), "I/O error: File exists (os error 17)");
        }
        EXPECT_EQ(read_file_bytes(dir / "taken"), "kept");
        EXPECT_EQ(read_file_bytes(dir / "new"), "header");
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
}

// A file-size limit makes the write fail after the exclusive create succeeded; the child
// reports through its exit status whether the refusal came and the file is gone.
TEST(WriteNewFileAt, RemovesItsOwnFileWhenTheWriteFails) {
    for (const auto& writer : writers_at) {
        SCOPED_TRACE(writer.what);
        TempDir dir;
        EXPECT_TRUE(holds_in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // A 4-byte limit: "header" fails after the create; for the arena, "head" fits exactly
            // and "er" at offset 4 fails.
            const rlimit small{4, 4};
            ::setrlimit(RLIMIT_FSIZE, &small);
            const OwnedDescriptor directory(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const Result<void> written = writer.write(directory.fd, "out");
            const bool refused = !written.has_value() && written.error().starts_with("I/O error: File too large");
            // True only when the guard removed the file after the refusal.
            return refused && !fs::exists(dir / "out");
        }));
    }
}

TEST(WriteNewFileUnsynced, KeepsOrRemovesAPartialFileAsAsked) {
    for (const PartialFile on_failure : {PartialFile::keep, PartialFile::remove}) {
        TempDir dir;
        const std::string target = (dir / "out").string();
        EXPECT_TRUE(holds_in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{4, 4};
            ::setrlimit(RLIMIT_FSIZE, &small);
            const Result<void> written = write_new_file_unsynced(target, "more than four bytes", on_failure);
            const bool refused = !written.has_value() && written.error().starts_with("I/O error: File too large");
            // The file must exist exactly when keep was asked.
            return refused && fs::exists(target) == (on_failure == PartialFile::keep);
        }));
        // On success the file stays whatever on_failure says.
        ASSERT_TRUE(write_new_file_unsynced((dir / "whole").string(), "bytes", on_failure).has_value());
        EXPECT_EQ(read_file_bytes(dir / "whole"), "bytes");
    }
}

// Windows far smaller than the ranges, and ranges far smaller than a window: every byte
// lands once, in order, after whatever the descriptor already held; a pipe, which takes no
// writeback request, is only written.
TEST(WriteAllRanges, WindowsHandedToTheDiskLeaveEveryByteOnceInOrder) {
    // 3*4096+77 = 12365 bytes; the pattern i*7%251 makes a byte out of place show up.
    std::string bytes(3 * 4096 + 77, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    const std::string_view all = bytes;
    // Contiguous ranges covering every byte: [0,5), an empty one at 5, [5,4096), [4096,12288) and
    // the 77-byte tail, cut across both window sizes.
    const std::string_view ranges[] = {all.substr(0, 5), all.substr(5, 0), all.substr(5, 4091), all.substr(4096, 8192),
                                       all.substr(12288)};
    // 0 only writes; 64 and 4096 give many whole windows; the default window is never filled by
    // these bytes.
    for (const std::uint64_t window :
         {std::uint64_t{0}, std::uint64_t{64}, std::uint64_t{4096}, writeback_window_nbytes}) {
        // The 10-byte prefix makes base nonzero, so windows are counted from the descriptor's
        // offset, not from the start of the file.
        for (const std::string_view prefix : {std::string_view(), std::string_view("held first")}) {
            SCOPED_TRACE("window " + std::to_string(window) + ", prefix of " + std::to_string(prefix.size()));
            TempDir dir;
            const OwnedDescriptor file(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            ASSERT_GE(file.fd, 0);
            ASSERT_EQ(write_all_fd(file.fd, prefix.data(), prefix.size()).error_number, 0);
            const WriteOutcome written = write_all_ranges_fd(file.fd, ranges, window);
            EXPECT_EQ(written.error_number, 0);
            EXPECT_EQ(read_file_bytes(dir / "out"), std::string(prefix) + bytes);
        }
        // All bytes are written before any is read, so they must fit in the pipe's buffer.
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const OwnedDescriptor reading(pipe_fds[0]);
        {
            const OwnedDescriptor writing(pipe_fds[1]);
            EXPECT_EQ(write_all_ranges_fd(writing.fd, ranges, window).error_number, 0) << "pipe, window " << window;
        }
        // One byte of spare room, so an extra byte written would show in the comparison.
        std::string piped(bytes.size() + 1, '\0');
        std::size_t got = 0;
        while (const ssize_t n = ::read(reading.fd, piped.data() + got, piped.size() - got)) {
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        piped.resize(got);
        EXPECT_EQ(piped, bytes) << "pipe, window " << window;
    }
}

}  // namespace
