/*
 * Tests opening and reading regular files. Links are followed, and non-regular targets (a device,
 * a directory, a FIFO) and unopenable names are refused with their bare reason. Reads stop at the
 * cap, the size comes from fstat without reading, and join_path inserts a separator only where one
 * is needed.
 */
#include "base/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"

namespace {

// Opens and reads, up to `max_nbytes`; the refusal text otherwise.
std::string read_or_refusal(const std::string& path, std::uint64_t max_nbytes) {
    Result<OpenedRegularFile> opened = open_regular_file(path);
    if (!opened) return "refused: " + opened.error();
    const Result<std::string> read = read_at_most(*opened, max_nbytes);
    return read ? *read : "refused: " + read.error();
}

TEST(OpenRegularFile, FollowsLinksToRegularFilesAndRefusesEverythingElseWithoutBlocking) {
    TempDir dir;
    write_file_bytes(dir / "doc", "0123456789");
    std::filesystem::create_symlink(dir / "doc", dir / "link");
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_directory(dir / "folder");
    // A FIFO with no writer would block a plain read-only open; with O_NONBLOCK the open returns
    // and the FIFO is refused by its type at once.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // For /proc/self/status the open-time size is 0, so read_at_most must grow its buffer past
    // that hint to return the first 5 bytes.
    const struct {
        std::string path;
        std::uint64_t max_nbytes;
        std::string outcome;
    } cases[] = {
        {(dir / "doc").string(), 100, "0123456789"},
        {(dir / "link").string(), 100, "0123456789"},
        {(dir / "doc").string(), 4, "0123"},
        {(dir / "doc").string(), 0, ""},
        {"/proc/self/status", 5, "Name:"},  // sized 0 by stat, longer when read
        {(dir / "zero").string(), 8, "refused: not a regular file"},
        {(dir / "folder").string(), 8, "refused: not a regular file"},
        {(dir / "fifo").string(), 8, "refused: not a regular file"},
        {(dir / "missing").string(), 8, "refused: No such file or directory (os error 2)"},
        {std::string("a\0b", 3), 8, "refused: file name contained an unexpected NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(read_or_refusal(c.path, c.max_nbytes), c.outcome);
    }
}

TEST(OpenRegularFile, TakesTheSizeFromTheDescriptorWithoutReading) {
    TempDir dir;
    write_file_bytes(dir / "sparse", "");
    // Open reports the full 1 << 40 bytes from fstat, while a 3-byte read allocates only 3 bytes
    // and gets zeros from the holes.
    std::filesystem::resize_file(dir / "sparse", std::uint64_t{1} << 40);  // a terabyte of holes
    const Result<OpenedRegularFile> opened = open_regular_file((dir / "sparse").string());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->size_nbytes, std::uint64_t{1} << 40);
    const Result<std::string> head = read_at_most(*opened, 3);
    ASSERT_TRUE(head.has_value()) << head.error();
    EXPECT_EQ(*head, std::string(3, '\0'));
}

TEST(JoinPath, AddsOneSeparatorOnlyWhereNoneEnds) {
    EXPECT_EQ(join_path("capture", "a.tsv"), "capture/a.tsv");
    EXPECT_EQ(join_path("capture/", "a.tsv"), "capture/a.tsv");
    EXPECT_EQ(join_path("", "a.tsv"), "a.tsv");
    // The root already ends in a separator, so none is added.
    EXPECT_EQ(join_path("/", "a.tsv"), "/a.tsv");
}

}  // namespace
