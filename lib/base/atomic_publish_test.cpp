/*
 * Tests new-file publication against a real temporary directory: the hidden temporary's name, the
 * target checks under both pairs of rules, the reservation counter with its limit of 64
 * collisions, and the link that never replaces an existing file. Each refusal comes from
 * test_texts, whose lambdas prefix a kind word, so a mismatch shows which check fired. The
 * reservation test reads the shared attempt counter first and plants files on the names it
 * predicts, so it relies on no other reservation in the process taking a value in between.
 */
#include "base/atomic_publish.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Every refusal names its kind, so a table can tell them apart.
const NewFileTexts& test_texts() {
    // Static, so the returned reference stays valid; the initializers follow NewFileTexts' field
    // order: exists, no_parent, parent_uninspectable, parent_not_directory, needs_file_name,
    // temporary_failed, temporaries_collided, publish_failed.
    static const NewFileTexts texts{
        [](std::string_view target) { return "exists: " + std::string(target); },
        [](std::string_view target) { return "no parent: " + std::string(target); },
        [](std::string_view parent, std::string_view why) {
            return "uninspectable: " + std::string(parent) + ": " + std::string(why);
        },
        [](std::string_view parent) { return "not a directory: " + std::string(parent); },
        "needs a file name",
        [](std::string_view temporary, std::string_view why) {
            return "temporary: " + std::string(temporary) + ": " + std::string(why);
        },
        [](std::string_view why) { return "collided: " + std::string(why); },
        [](std::string_view target, std::string_view why) {
            return "publish: " + std::string(target) + ": " + std::string(why);
        },
    };
    return texts;
}

TEST(PublishTemporaryName, HidesTheNameBesideItsTarget) {
    EXPECT_EQ(publish_temporary_name("out.cm1fcp", 4711, 0), ".out.cm1fcp.cm1tmp-4711-0");
    // The byte \xff is not UTF-8, so the shown name carries U+FFFD, as its three UTF-8 bytes, in
    // its place.
    EXPECT_EQ(publish_temporary_name("o\xffut", 1, 2), ".o\xEF\xBF\xBDut.cm1tmp-1-2");
}

// The two writers differ in how they look (through links or not) and where a bare name
// lives; each row is one target under one pair of rules.
TEST(CheckNewFileTarget, FollowsTheWritersRules) {
    const TempDir dir;
    const std::string d = dir.path.string();
    fs::create_directory(dir / "sub");
    write_file_bytes(dir / "file", "");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_symlink(dir / "sub", dir / "sub-link");
    // The followed rules also leave a bare name without a parent, while the not-followed rules
    // place it in "." so that both BareName cases are covered.
    constexpr NewFileTargetRules followed{TargetLinks::followed, BareName::without_parent};
    constexpr NewFileTargetRules not_followed{TargetLinks::not_followed, BareName::in_current_directory};
    const std::string missing = "No such file or directory (os error 2)";
    // A dangling link is absent when followed but exists when not; sub-link is a directory only
    // when followed; the parent keeps the doubled slash while "." and the trailing slash fall
    // away; a root alone exists before its missing parent is ever looked at.
    const struct {
        std::string target;
        NewFileTargetRules rules;
        std::string parent_or_refusal;  // the parent when admitted
    } cases[] = {
        {d + "/new", followed, d},
        {d + "/file", followed, "exists: " + d + "/file"},
        {d + "/dangling", followed, d},
        {d + "/dangling", not_followed, "exists: " + d + "/dangling"},
        {d + "/sub-link/new", followed, d + "/sub-link"},
        {d + "/sub-link/new", not_followed, "not a directory: " + d + "/sub-link"},
        {d + "/missing/new", not_followed, "uninspectable: " + d + "/missing: " + missing},
        {d + "/file/new", followed, "not a directory: " + d + "/file"},
        {d + "//sub/./new/", followed, d + "//sub"},
        {"nimbrel-absent-bare-name", followed, "uninspectable: : " + missing},
        {"nimbrel-absent-bare-name", not_followed, "."},
        {"", followed, "no parent: "},
        {"/", not_followed, "exists: /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Result<NewFileTarget> checked = check_new_file_target(c.target, c.rules, test_texts());
        // One column serves both outcomes: the parent when the target is admitted, otherwise the
        // refusal text.
        EXPECT_EQ(checked ? checked->parent : checked.error(), c.parent_or_refusal);
    }
}

TEST(ReservePublishTemporary, TakesTheNextFreeNameAndGivesUpAfter64) {
    const TempDir dir;
    const std::string parent = dir.path.string();
    // Reading the counter does not advance it: after one reservation that took two values, the
    // next read is next + 2.
    const std::uint64_t next = next_publish_temporary_attempt();
    // A stale file on the predicted name makes the first attempt collide, so the reservation must
    // move on to next + 1.
    write_file_bytes(dir / publish_temporary_name("a", ::getpid(), next), "stale");
    {
        Result<PublishTemporary> temporary = reserve_publish_temporary(parent, "a", test_texts());
        ASSERT_TRUE(temporary.has_value()) << temporary.error();
        EXPECT_EQ(temporary->path, parent + "/" + publish_temporary_name("a", ::getpid(), next + 1));
        EXPECT_TRUE(fs::exists(temporary->path));
    }
    // Dropped unpublished, the temporary is gone; the stale file is not ours and stays.
    EXPECT_EQ(fs::directory_iterator(dir.path)->path().filename(), publish_temporary_name("a", ::getpid(), next));
    EXPECT_EQ(next_publish_temporary_attempt(), next + 2);

    // Files on the next 64 names make every attempt collide; the refusal carries the last
    // collision's system text.
    const std::uint64_t first = next_publish_temporary_attempt();
    for (std::uint64_t i = 0; i < 64; ++i)
        write_file_bytes(dir / publish_temporary_name("b", ::getpid(), first + i), "");
    const Result<PublishTemporary> refused = reserve_publish_temporary(parent, "b", test_texts());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "collided: File exists (os error 17)");

    // The 64 collided attempts still used their counter values, so this one takes first + 64; a
    // missing parent is no collision and is refused at once through temporary_failed.
    const Result<PublishTemporary> missing = reserve_publish_temporary(parent + "/missing", "c", test_texts());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "temporary: " + parent + "/missing/" +
                                   publish_temporary_name("c", ::getpid(), first + 64) +
                                   ": No such file or directory (os error 2)");
}

TEST(PublishTemporary, WritesTheRangesInOrderAndNeverReplaces) {
    const TempDir dir;
    const std::string parent = dir.path.string();
    Result<PublishTemporary> temporary = reserve_publish_temporary(parent, "out", test_texts());
    ASSERT_TRUE(temporary.has_value()) << temporary.error();
    // The empty range must add nothing: "head" + "" + "er" + "payload" gives "headerpayload".
    const std::string_view ranges[] = {"head", "", "er", "payload"};
    ASSERT_TRUE(publish_temporary(*temporary, ranges, parent + "/out", parent).has_value());
    EXPECT_EQ(read_file_bytes(dir / "out"), "headerpayload");
    EXPECT_FALSE(fs::exists(temporary->path));

    Result<PublishTemporary> second = reserve_publish_temporary(parent, "out", test_texts());
    ASSERT_TRUE(second.has_value()) << second.error();
    // publish_temporary returns the bare system text of the refused link, leaving the wording to
    // the caller.
    const Result<void> refused = publish_temporary(*second, ranges, parent + "/out", parent);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(second->path));
    EXPECT_EQ(read_file_bytes(dir / "out"), "headerpayload");

    // The whole publication words its refusal, and leaves the first file as it was.
    const Result<void> again = publish_new_file(parent + "/out", ranges, {}, test_texts());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "exists: " + parent + "/out");
    ASSERT_TRUE(publish_new_file(parent + "/second", ranges, {}, test_texts()).has_value());
    EXPECT_EQ(read_file_bytes(dir / "second"), "headerpayload");
    // No temporary is left behind by any of the four publications.
    EXPECT_EQ(directory_listing(dir.path), (std::vector<std::string>{"out", "second"}));
}

}  // namespace
