/*
 * Tests two path helpers. One is the split of a path into its parent directory text. The other is
 * directory-tree creation: it accepts folders that already exist and reports the errno text when a
 * plain file is in the way.
 */
#include "export_common/export_io.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace {

// A trailing slash is dropped before the split ("a/b/" gives "a"), doubled slashes collapse
// ("a//b" gives "a"), a root-level name keeps "/", and a bare name, "/" and the empty path have an
// empty parent.
TEST(ParentPathText, SplitsLikeAPathLibrary) {
    const struct {
        std::string_view path, parent;
    } cases[] = {
        {"out.f32le", ""}, {"/out", "/"}, {"a/b/c", "a/b"}, {"a/b/", "a"}, {"a//b", "a"}, {"/", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_path_text(c.path), c.parent);
    }
}

TEST(CreateDirectoryTree, AcceptsExistingFoldersAndNamesWhatBlocksIt) {
    const TempDir dir;
    EXPECT_TRUE(create_directory_tree((dir / "a" / "b" / "c").string()).has_value());
    EXPECT_TRUE(create_directory_tree((dir / "a" / "b").string() + "/").has_value());
    write_file_bytes(dir / "file", "");
    // Errno 17 comes when the last component is itself a file; errno 20 comes when a file stands
    // in the middle of the path.
    EXPECT_EQ(create_directory_tree((dir / "file").string()).error(), "File exists (os error 17)");
    EXPECT_EQ(create_directory_tree((dir / "file" / "x").string()).error(), "Not a directory (os error 20)");
}

}  // namespace
