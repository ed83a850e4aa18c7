/*
 * Tests the field-table reader at three levels: parse_field_table on in-memory text,
 * resolve_arena_path against a temporary frame directory, and read_field_table on files that are
 * missing, not UTF-8 or not regular. Each refusal is compared by its full message, so wording
 * changes in the reader must be made here too.
 */
#include "history_grads/fendrel_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "test_support/test_support.h"

namespace {

// A valid eight-column row with a relative arena, used as the base of the cases below.
const std::string row_prs = "prs\tpressure\tPa\tmass\t40,120,120\tf4\tarena.bin\t0";

struct TableRefusal {
    std::string text, message;
};

const TableRefusal table_refusals[] = {
    {"\n \t\n" + row_prs + "\t\n", "field table line 3 has 9 columns; the publisher writes exactly 8"},
    {"prs\tp\tPa\tmass\t40,,120\tf4\ta\t0", "field table line 1: bad shape: cannot parse integer from empty string"},
    {"prs\tp\tPa\tmass\t\tf4\ta\t0", "field table line 1: bad shape: cannot parse integer from empty string"},
    {"prs\tp\tPa\tmass\t40,-1,120\tf4\ta\t0", "field table line 1: bad shape: invalid digit found in string"},
    {"prs\tp\tPa\tmass\t18446744073709551616\tf4\ta\t0",
     "field table line 1: bad shape: number too large to fit in target type"},
    {"prs\tp\tPa\tmass\t40\tf4\ta\t+", "field table line 1: bad offset: invalid digit found in string"},
    {"prs\tp\tPa\tmass\t40\tf4\ta\t-", "field table line 1: bad offset: invalid digit found in string"},
    {"prs\tp\tPa\tmass\t40\tf4\ta\t", "field table line 1: bad offset: cannot parse integer from empty string"},
    {"\r\n  \n\xe3\x80\x80\n", "the field table is empty"},
};

TEST(ParseFieldTable, ReportsTheFirstBadLine) {
    for (const TableRefusal& r : table_refusals) {
        SCOPED_TRACE(r.text);
        const Result<std::vector<FieldTableRow>> rows = parse_field_table(r.text, "frame");
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error(), r.message);
    }
}

// Shape pieces and the offset are padded with white space that is trimmed, while meaning and
// stagger keep their trailing spaces; the CRLF copy also ends in an extra blank CRLF line that
// must be skipped.
TEST(ParseFieldTable, ReadsCrlfLikeLfAndKeepsTextColumnsVerbatim) {
    const std::string lf =
        row_prs + "\n" +
        "th3d\ttheta \tK\tground-canvas \t\xe3\x80\x80 40 ,120,\xc2\xa0\x31\x32\x30 \tx\tsub/a.bin\t +16 ";
    std::string crlf;
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {lf, crlf + "\r\n"}) {
        const Result<std::vector<FieldTableRow>> rows = parse_field_table(text, "frame");
        ASSERT_TRUE(rows.has_value()) << rows.error();
        ASSERT_EQ(rows->size(), 2u);
        const FieldTableRow& row = (*rows)[1];
        EXPECT_EQ(row.meaning, "theta ");
        EXPECT_EQ(row.stagger, "ground-canvas ");
        EXPECT_EQ(row.shape, (std::vector<std::uint64_t>{40, 120, 120}));
        EXPECT_EQ(row.arena, "frame/sub/a.bin");
        EXPECT_EQ(row.offset, 16u);
    }
}

// One case per branch: a relative value joined, an existing absolute path kept, a vanished one
// falling back to the frame's arena.bin even with a trailing slash, and vanished paths kept when
// the frame entry is a directory, absent, or the final component is "..".
TEST(ResolveArenaPath, FallsBackToTheFrameCopyOfAVanishedAbsolutePath) {
    const TempDir dir;
    const std::string frame = (dir / "frame").string();
    std::filesystem::create_directories(frame);
    write_file_bytes(dir / "frame" / "arena.bin", "");
    write_file_bytes(dir / "elsewhere.bin", "");
    std::filesystem::create_directories(dir / "frame" / "adir");
    const struct {
        std::string value, resolved;
    } cases[] = {
        {"arena.bin", frame + "/arena.bin"},
        {(dir / "elsewhere.bin").string(), (dir / "elsewhere.bin").string()},
        {"/no/such/place/arena.bin", frame + "/arena.bin"},
        {"/no/such/place/arena.bin/", frame + "/arena.bin"},
        {"/no/such/place/adir", "/no/such/place/adir"},  // the frame's entry is no regular file
        {"/no/such/place/other.bin", "/no/such/place/other.bin"},
        {"/no/such/..", "/no/such/.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(resolve_arena_path(c.value, frame), c.resolved);
    }
    // No second slash is added after a frame_dir ending in one, and an empty frame_dir leaves the
    // value bare.
    EXPECT_EQ(resolve_arena_path("a.bin", frame + "/"), frame + "/a.bin");
    EXPECT_EQ(resolve_arena_path("a.bin", ""), "a.bin");
}

// A table that is no regular file gets one refusal: a FIFO must not be waited on and a
// device must not be read without end.
TEST(ReadFieldTable, NamesTheTableInReadFailures) {
    const TempDir dir;
    const std::string frame = dir.path.string();
    const std::string table = frame + "/history-field-table.tsv";
    // The first maker leaves no table at all. open follows the symlink, so fstat sees /dev/zero as
    // a character device and refuses it before any read.
    const std::function<void()> make[] = {
        [] {},
        [&] { write_file_bytes(table, row_prs + "\xff\n"); },
        [&] { std::filesystem::create_directory(table); },
        [&] { ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0); },
        [&] { std::filesystem::create_symlink("/dev/zero", table); },
    };
    const std::string messages[] = {
        "No such file or directory (os error 2)",
        "stream did not contain valid UTF-8",
        "Is a directory (os error 21)",
        "not a regular file",
        "not a regular file",
    };
    for (std::size_t i = 0; i < std::size(make); ++i) {
        SCOPED_TRACE(messages[i]);
        // The previous case's table, of whatever type, is removed first so each maker starts from
        // an absent path.
        std::filesystem::remove_all(table);
        make[i]();
        const Result<FieldTable> refused = read_field_table(frame);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "cannot read the field table " + table + ": " + messages[i]);
    }
}

}  // namespace
