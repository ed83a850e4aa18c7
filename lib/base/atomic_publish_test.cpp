#include "base/atomic_publish.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(SplitPublishTarget, FollowsPlainPathDecomposition) {
    struct Case {
        std::string target;
        std::optional<std::pair<std::string, std::string>> parts;
    };
    const Case cases[] = {
        {"out.cm1fcp", std::pair{"", "out.cm1fcp"}},
        {"./out", std::pair{".", "out"}},
        {"a/b/", std::pair{"a", "b"}},
        {"a//b", std::pair{"a", "b"}},
        {"a/./b", std::pair{"a", "b"}},
        {"a/.//./b/.", std::pair{"a", "b"}},
        {"/./out", std::pair{"/", "out"}},
        {"././out", std::pair{".", "out"}},
        {"/out", std::pair{"/", "out"}},
        {"a/..", std::pair{"a", ".."}},
        {".", std::pair{"", "."}},
        {"", std::nullopt},
        {"/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<PublishTargetParts> parts = split_publish_target(c.target);
        ASSERT_EQ(parts.has_value(), c.parts.has_value());
        if (!parts) continue;
        EXPECT_EQ(parts->parent, c.parts->first);
        EXPECT_EQ(parts->file_name, c.parts->second);
    }
    EXPECT_EQ(publish_temporary_name("out.cm1fcp", 4711, 0), ".out.cm1fcp.cm1tmp-4711-0");
    EXPECT_EQ(publish_temporary_name("o\xffut", 1, 2), ".o\xEF\xBF\xBDut.cm1tmp-1-2");
}

TEST(ReservePublishTemporary, TakesTheNextFreeNameAndGivesUpAfter64) {
    const TempDir dir;
    const std::string parent = dir.path.string();
    const std::uint64_t next = next_publish_temporary_attempt();
    write_file_bytes(dir / publish_temporary_name("a", ::getpid(), next), "stale");
    {
        Result<PublishTemporary> temporary = reserve_publish_temporary(parent, "a");
        ASSERT_TRUE(temporary.has_value()) << temporary.error();
        EXPECT_EQ(temporary->path, parent + "/" + publish_temporary_name("a", ::getpid(), next + 1));
        EXPECT_TRUE(fs::exists(temporary->path));
    }
    // Dropped unpublished, the temporary is gone; the stale file is not ours and stays.
    EXPECT_EQ(fs::directory_iterator(dir.path)->path().filename(), publish_temporary_name("a", ::getpid(), next));
    EXPECT_EQ(next_publish_temporary_attempt(), next + 2);

    const std::uint64_t first = next_publish_temporary_attempt();
    for (std::uint64_t i = 0; i < 64; ++i)
        write_file_bytes(dir / publish_temporary_name("b", ::getpid(), first + i), "");
    const Result<PublishTemporary> refused = reserve_publish_temporary(parent, "b");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "could not reserve an atomic snapshot temporary after 64 collisions: File exists (os error 17)");

    const Result<PublishTemporary> missing = reserve_publish_temporary(parent + "/missing", "c");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "cannot create atomic snapshot temporary " + parent + "/missing/" +
                                   publish_temporary_name("c", ::getpid(), first + 64) +
                                   ": No such file or directory (os error 2)");
}

TEST(PublishTemporary, WritesTheRangesInOrderAndNeverReplaces) {
    const TempDir dir;
    const std::string parent = dir.path.string();
    Result<PublishTemporary> temporary = reserve_publish_temporary(parent, "out");
    ASSERT_TRUE(temporary.has_value()) << temporary.error();
    const std::string_view ranges[] = {"head", "", "er", "payload"};
    ASSERT_TRUE(publish_temporary(*temporary, ranges, parent + "/out", parent).has_value());
    EXPECT_EQ(read_file_bytes(dir / "out"), "headerpayload");
    EXPECT_FALSE(fs::exists(temporary->path));

    Result<PublishTemporary> second = reserve_publish_temporary(parent, "out");
    ASSERT_TRUE(second.has_value()) << second.error();
    const Result<void> refused = publish_temporary(*second, ranges, parent + "/out", parent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(second->path));
    EXPECT_EQ(read_file_bytes(dir / "out"), "headerpayload");
}

}  // namespace
