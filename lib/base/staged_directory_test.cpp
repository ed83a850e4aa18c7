/*
 * Tests of the staged-directory helpers: how destinations split into parent and name, removal that
 * never follows links, the move that never replaces, the shape of staging names, and publishing
 * that leaves either a complete directory or nothing. Each test works in its own TempDir and ends
 * by listing it, so a staging directory left behind shows up as an extra name. The last tests use
 * StagingPlant to drop a file into every staging directory between fill and sync, which tells a
 * check that runs after the sync from no check at all.
 */
#include "base/staged_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/staged_directory_internal.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// "a/b/.." keeps ".." as the name with parent a/b, so the split never resolves dot-dot; "/" and ""
// both give an empty name, which is not a normal name and so is refused by
// check_staged_destination.
TEST(StagedDirectory, SplitsDestinationsAsTheyWouldBeNamedOnDisk) {
    const struct {
        std::string_view destination, parent, name;
    } cases[] = {
        {"out", ".", "out"},    {"out/", ".", "out"},    {"out/./", ".", "out"}, {"a/out", "a", "out"},
        {"a//out", "a", "out"}, {"a/./out", "a", "out"}, {"/out", "/", "out"},   {"a/b/..", "a/b", ".."},
        {"/", ".", ""},         {"", ".", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        const StagedDestination split = split_staged_destination(c.destination);
        EXPECT_EQ(split.parent, c.parent);
        EXPECT_EQ(split.name, c.name);
    }
    // The first name is a well-formed two-byte sequence; 0xff can never start a UTF-8 sequence, so
    // "n\xff" fails.
    EXPECT_TRUE(is_utf8_normal_name("r\xc3\xa9"));
    for (const std::string_view name : {"", ".", "..", "n\xff"})
        EXPECT_FALSE(is_utf8_normal_name(name)) << name;
}

// One link points at a directory outside the tree and one, a level deeper, at a file outside it;
// removal must unlink both without entering or deleting their targets.
TEST(StagedDirectory, RemovalNeverFollowsLinks) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    write_file_bytes(dir / "outside" / "keep", "k");
    fs::create_directories(dir / "tree" / "sub");
    write_file_bytes(dir / "tree" / "sub" / "f", "f");
    fs::create_symlink(dir / "outside", dir / "tree" / "dirlink");
    fs::create_symlink(dir / "outside" / "keep", dir / "tree" / "sub" / "filelink");
    const OwnedDescriptor parent(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY));
    remove_tree_at(parent.fd, "tree");
    // symlink_status is used so that a leftover link, dangling or not, would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(read_file_bytes(dir / "outside" / "keep"), "k");
}

TEST(StagedDirectory, TheMoveNeverReplacesADirectoryThatAppeared) {
    TempDir dir;
    fs::create_directory(dir / ".out.partial");
    write_file_bytes(dir / ".out.partial" / "receipt.json", "r");
    fs::create_directory(dir / "out");  // empty: a plain rename would replace it
    const OwnedDescriptor parent(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY));
    const Result<void> moved = rename_no_replace_at(parent.fd, ".out.partial", "out");
    ASSERT_FALSE(moved.has_value());
    // The refusal is the "I/O error: {}" form carrying the system's text for EEXIST.
    EXPECT_EQ(moved.error(), "I/O error: File exists (os error 17)");
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // The refused move left the staging directory in place, so a move to a free name still carries
    // its contents.
    EXPECT_TRUE(rename_no_replace_at(parent.fd, ".out.partial", "fresh").has_value());
    EXPECT_EQ(read_file_bytes(dir / "fresh" / "receipt.json"), "r");
}

TEST(StagedDirectory, StagingNamesFollowTheTemplate) {
    EXPECT_EQ(staging_directory_name("r7", "3"), ".r7.partial-" + std::to_string(::getpid()) + "-3");
    const std::string name = *timed_staging_directory_name("restored");
    const std::string prefix = ".restored.partial-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    const std::string nanoseconds = name.substr(prefix.size());
    // Any clock reading past 10^18 nanoseconds, about 31.7 years after the epoch, has at least 19
    // digits.
    EXPECT_GE(nanoseconds.size(), 19u);
    EXPECT_EQ(nanoseconds.find_first_not_of("0123456789"), std::string::npos);
}

TEST(StagedDirectory, PublishesCompleteOrLeavesNothing) {
    TempDir dir;
    // The parent is given directly as the temporary directory's path, without going through
    // split_staged_destination.
    const StagedDestination target{dir.path.string(), "out"};
    const auto write_one = [](int staging_fd, const std::string& staging_path) -> Result<void> {
        const OwnedDescriptor file(::openat(staging_fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0666));
        // Both the descriptor and staging_path must reach the same directory, or the fill fails.
        if (file.fd < 0 || !fs::exists(fs::path(staging_path) / "f")) return fail("no file");
        return {};
    };
    // A failing fill leaves no staging directory behind.
    const Result<void> refused = publish_staged_directory(target, ".out.partial-1", [&](int fd, const std::string& p) {
        (void)write_one(fd, p);
        return Result<void>{fail("fill failed")};
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "fill failed");
    EXPECT_TRUE(fs::is_empty(dir.path));
    // A directory that appeared at the destination during the fill is kept, and so is nothing else.
    const Result<void> raced = publish_staged_directory(target, ".out.partial-2", [&](int fd, const std::string& p) {
        // A directory created at the destination during the fill makes the no-replace move fail
        // after a successful fill, sync and check.
        fs::create_directory(dir / "out");
        return write_one(fd, p);
    });
    ASSERT_FALSE(raced.has_value());
    EXPECT_EQ(raced.error(), "I/O error: File exists (os error 17)");
    // Only the raced directory remains: the staging directory was removed, and the empty "out" was
    // neither replaced nor filled.
    EXPECT_EQ(directory_listing(dir.path), std::vector<std::string>{"out"});
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    fs::remove(dir / "out");
    ASSERT_TRUE(publish_staged_directory(target, ".out.partial-3", write_one).has_value());
    EXPECT_EQ(directory_listing(dir / "out"), std::vector<std::string>{"f"});
    EXPECT_EQ(directory_listing(dir.path), std::vector<std::string>{"out"});
}

// The names check runs once the directory is synced, after the moment a file can be
// dropped in: what it does not expect is never moved into place.
TEST(StagedDirectory, TheCheckBeforeTheMoveSeesWhatWasDroppedIn) {
    TempDir dir;
    const StagedDestination target{dir.path.string(), "out"};
    const auto write_f = [](int staging_fd, const std::string&) -> Result<void> {
        const OwnedDescriptor file(::openat(staging_fd, "f", O_WRONLY | O_CREAT | O_EXCL, 0666));
        if (file.fd < 0) return fail("no file");
        return {};
    };
    const StagingCheck only_f = staging_names_check({"f"}, "inventory changed");
    {
        // The plant lasts until the end of this block, and its destructor stops the planting, so
        // the final publish sees only f.
        const StagingPlant plant("dropped");
        const Result<void> refused = publish_staged_directory(target, ".out.partial-1", write_f, only_f);
        ASSERT_FALSE(refused.has_value());
        // The check saw "dropped" next to f and refused, and the staging directory went with the
        // refusal.
        EXPECT_EQ(refused.error(), "inventory changed");
        EXPECT_TRUE(fs::is_empty(dir.path));
        // Without a check the dropped file goes out with the rest.
        ASSERT_TRUE(publish_staged_directory(target, ".out.partial-2", write_f).has_value());
        EXPECT_EQ(directory_listing(dir / "out"), (std::vector<std::string>{"dropped", "f"}));
        fs::remove_all(dir / "out");
    }
    ASSERT_TRUE(publish_staged_directory(target, ".out.partial-3", write_f, only_f).has_value());
    EXPECT_EQ(directory_listing(dir / "out"), std::vector<std::string>{"f"});
    EXPECT_EQ(directory_listing(dir.path), std::vector<std::string>{"out"});
}

// The one-noun restore: its refusals in that noun's words, and a directory that appears
// only when it holds exactly the names promised.
TEST(StagedDirectory, RestoreInOneNounsWords) {
    TempDir dir;
    // "taken" makes the first case refuse as an existing destination, and every case must leave it
    // as the only name.
    fs::create_directory(dir / "taken");
    const auto write_names = [](std::vector<std::string> names) {
        return [names](int staging_fd, const std::string&) -> Result<void> {
            for (const std::string& name : names) {
                const OwnedDescriptor file(::openat(staging_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
                if (file.fd < 0) return fail("no " + name);
            }
            return {};
        };
    };
    const struct {
        std::string destination;
        std::vector<std::string> written;
        std::string refusal;
    } refused[] = {
        {(dir / "taken").string(),
         {"a", "b"},
         "refusing to replace Widget restore destination " + (dir / "taken").string()},
        {(dir / "none" / "out").string(),
         {"a", "b"},
         "Widget restore parent does not exist: " + (dir / "none").string()},
        {(dir / "n\xff").string(), {"a", "b"}, "Widget restore destination needs a UTF-8 file name"},
        {(dir / "out").string(), {"a"}, "Widget restore directory inventory changed"},
        {(dir / "out").string(), {"a", "b", "c"}, "Widget restore directory inventory changed"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.refusal);
        // The one-noun form uses the wall clock's staging name and requires exactly the names a
        // and b.
        const Result<void> r =
            restore_into_staged_directory(c.destination, "Widget restore", {"a", "b"}, write_names(c.written));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.refusal);
        // The parent-missing and non-UTF-8 refusals come before anything is created, and the
        // inventory refusals remove what was written.
        EXPECT_EQ(directory_listing(dir.path), std::vector<std::string>{"taken"});
    }
    const Result<void> restored =
        restore_into_staged_directory((dir / "out").string(), "Widget restore", {"a", "b"}, write_names({"b", "a"}));
    ASSERT_TRUE(restored.has_value()) << restored.error();
    EXPECT_EQ(directory_listing(dir.path), (std::vector<std::string>{"out", "taken"}));
    EXPECT_EQ(directory_listing(dir / "out"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
