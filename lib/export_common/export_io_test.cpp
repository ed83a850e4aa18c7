#include "export_common/export_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "export_common/export_text.h"
#include "test_support/test_support.h"

namespace {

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
    EXPECT_EQ(create_directory_tree((dir / "file").string()).error(), "File exists (os error 17)");
    EXPECT_EQ(create_directory_tree((dir / "file" / "x").string()).error(), "Not a directory (os error 20)");
}

// The refusal names what mkdir met, not what a later status query of the same path
// met. A folder where mkdir is refused (sysfs refuses even root) shows the difference:
// mkdir fails with EPERM or EACCES while the path still does not exist.
TEST(CreateDirectoryTree, NamesTheErrorOfTheMkdirThatFailed) {
    const std::string refused = "/sys/nimbrel-export-io-probe";
    if (::mkdir(refused.c_str(), 0777) == 0) {
        ::rmdir(refused.c_str());
        GTEST_SKIP() << "mkdir under /sys succeeds here";
    }
    const int refused_error = errno;
    if (refused_error == ENOENT) GTEST_SKIP() << "no sysfs here";
    const TempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directory(dir / "gone");
    std::filesystem::current_path(dir / "gone");
    std::filesystem::remove(dir / "gone");  // a bare name now has no folder to go in
    const struct {
        std::string path, message;
    } cases[] = {
        {refused, export_common::os_error_text(refused_error)},
        {refused + "/a/b", export_common::os_error_text(refused_error)},
        {"bare", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<void> created = create_directory_tree(c.path);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error(), c.message);
    }
    std::filesystem::current_path(before);
}

}  // namespace
