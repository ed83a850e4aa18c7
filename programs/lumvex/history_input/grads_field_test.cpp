/*
 * Tests the GrADS loader on a shared example history in which every word records its own position
 * in the file, so each expected volume is named by its first word and its word count. Each test
 * writes a control file and a data file into a fresh temporary folder, opens a field through
 * open_grads_field, and reads whole records or runs of levels through read_grads_record. The tests
 * check record counts, values and the exact text of each refusal. The refusals cover control and
 * data files that are missing, too large, not UTF-8, not regular, too short, or that shrink after
 * the open.
 */
#include "history_input/grads_field.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "history_input/grads_test_fixture.h"
#include "history_input/history_fields.h"

namespace {

// nz defaults to 5, the depth of w in the example; u, a single plane, needs nz 1.
LumvexOptions grads_options(const std::string& control, std::uint64_t nz = 5) { return example_options(control, nz); }

TEST(GradsField, ReadsOnlyTheBlockOfTheRecordAskedFor) {
    const TempDir dir;
    // 600 bytes: two records of 288 and 24 bytes of a third, which are ignored.
    const std::string control = write_example(dir.path, example_control, 600);
    Result<GradsFieldSource> w = open_grads_field(grads_options(control), "W");  // names match case-blind
    ASSERT_TRUE(w.has_value()) << w.error();
    // 600 / 288 leaves 2 complete records, and w's block is 5 planes of 4 x 3, so 60 words.
    EXPECT_EQ(w->record_count, 2u);
    EXPECT_EQ(w->field_words, 60u);
    for (const std::uint64_t record : {0u, 1u}) {
        const Result<FieldVolume> values = read_grads_record(*w, record);
        ASSERT_TRUE(values.has_value()) << values.error();
        // Record r starts at word 72r, and w follows u's single 12-word plane, so w's block starts
        // at word 72r + 12.
        EXPECT_EQ(*values, example_block(record * 72 + 12, 60));
    }
    const Result<GradsFieldSource> u = open_grads_field(grads_options(control, 1), "u");
    ASSERT_TRUE(u.has_value()) << u.error();
    // u is the first variable, so record 1's u is the first 12 words of that record, starting at
    // word 72.
    EXPECT_EQ(read_grads_record(*u, 1).value(), example_block(72, 12));

    const Result<HistoryField> field =
        load_history_fields(grads_options(control), "w", [](std::uint64_t) { return SlabWindow{}; });
    ASSERT_TRUE(field.has_value()) << field.error();
    // The loaded GrADS field counts every complete record, so 2 x 60 gives 120 values.
    EXPECT_EQ(field->value_count, 120u);
}

TEST(GradsField, ReadsTheByteOrderTheControlNames) {
    const std::string g = "dset ^data.bin\nxdef 4\nydef 3\ntdef 2\n";
    const std::string vars = "vars 2\nu 0\nw 5\nendvars\n";
    // For the case with both options, the test expects the later line to decide, so that data is
    // read as little-endian.
    const struct {
        std::string control;
        bool big_endian_data;
    } cases[] = {
        {g + "options big_endian\n" + vars, true},
        {g + "options byteswapped\n" + vars, true},
        {g + "options big_endian\noptions little_endian\n" + vars, false},
        {g + "options little_endian\n" + vars, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        const TempDir dir;
        // 576 bytes are exactly two records, and record 1's w starts at word 72 + 12 = 84 in
        // either byte order.
        const std::string control = write_example(dir.path, c.control, 576, c.big_endian_data);
        const Result<GradsFieldSource> w = open_grads_field(grads_options(control), "w");
        ASSERT_TRUE(w.has_value()) << w.error();
        EXPECT_EQ(read_grads_record(*w, 1).value(), example_block(84, 60));
    }
}

struct LoadRefusal {
    std::string_view name;
    std::string control;
    std::size_t data_nbytes;
    std::string field;
    std::uint64_t nx, ny, nz;
    std::string message;  // "{d}" stands for the data path
};

TEST(GradsField, RefusesInTheOrderOfItsChecks) {
    const std::string ex(example_control);
    // big declares u with one plane and w with three, four planes per record, which the overflow
    // cases below multiply.
    const std::string big = "dset ^data.bin\ntdef 1\nvars 2\nu 0\nw 3\nendvars\n";
    // Each case passes every check before its own, so the expected text fixes the order: grid,
    // variable, levels, sizes, then the data file. The zero-byte data files show that sizes are
    // refused before the file is looked at. 2^32 x 2^32 overflows the plane. 2^62 words x 4 planes
    // overflows the record's word count. 2^60 x 4 = 2^62 words fits, but that count reaches the
    // 2^62 bound set for its byte size. A 287-byte file is one byte short of a record.
    const LoadRefusal cases[] = {
        {"grid", ex, 600, "u", 5, 3, 1, "GrADS control grid is 4x3, CLI declared 5x3"},
        {"variable", ex, 600, "qv", 4, 3, 1, "GrADS control declares no variable \"qv\""},
        {"levels", ex, 600, "u", 4, 3, 5, "GrADS variable \"u\" has 1 level(s), CLI declared nz=5"},
        {"short file", ex, 287, "u", 4, 3, 1, "GrADS data {d} has no complete record"},
        {"empty file", ex, 0, "u", 4, 3, 1, "GrADS data {d} has no complete record"},
        {"tdef exceeded", std::string(example_control).replace(ex.find("TDEF 2"), 6, "TDEF 1"), 600, "u", 4, 3, 1,
         "GrADS data has 2 complete records, exceeding tdef 1"},
        {"plane words", "xdef 4294967296\nydef 4294967296\n" + big, 0, "u", 4294967296, 4294967296, 1,
         "GrADS plane size overflows usize"},
        {"record words", "xdef 4611686018427387904\nydef 1\n" + big, 0, "u", 4611686018427387904, 1, 1,
         "GrADS record size overflows usize"},
        {"record bytes", "xdef 1152921504606846976\nydef 1\n" + big, 0, "u", 1152921504606846976, 1, 1,
         "GrADS record byte size overflows usize"},
    };
    for (const LoadRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string control = write_example(dir.path, c.control, c.data_nbytes);
        // nx and ny come from each case, so the grid check passes in every case except the first.
        LumvexOptions o = grads_options(control, c.nz);
        o.nx = c.nx;
        o.ny = c.ny;
        const Result<GradsFieldSource> field = open_grads_field(o, c.field);
        ASSERT_FALSE(field.has_value());
        std::string message = c.message;
        // The expected message carries the data path exactly as the loader shows it, here the
        // plain path.
        if (const std::size_t at = message.find("{d}"); at != std::string::npos) {
            message.replace(at, 3, (dir / "data.bin").string());
        }
        EXPECT_EQ(field.error(), message);
    }
}

// Inputs that are not regular files are refused at once; none may block the reader.
TEST(GradsField, RefusesFifosDevicesAndFoldersWithoutWaiting) {
    const TempDir dir;
    const std::string ctl = (dir / "h.ctl").string();
    const std::string data = (dir / "data.bin").string();
    // A FIFO control with no writer could block an ordinary open, so the test expects a refusal at
    // once.
    ASSERT_EQ(::mkfifo(ctl.c_str(), 0600), 0);
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(), "read GrADS control " + ctl + ": not a regular file");
    std::filesystem::remove(ctl);
    std::filesystem::create_directory(ctl);
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(), "read GrADS control " + ctl + ": not a regular file");
    std::filesystem::remove(ctl);
    // The link to a device is followed, and the device is refused by its type.
    std::filesystem::create_symlink("/dev/zero", ctl);
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(), "read GrADS control " + ctl + ": not a regular file");
    std::filesystem::remove(ctl);

    write_file_bytes(ctl, example_control);
    // With a valid control file, the data file is refused by the stat before any open.
    ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(), "inspect GrADS data " + data + ": not a regular file");
    std::filesystem::remove(data);
    std::filesystem::create_symlink("/dev/zero", data);
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(), "inspect GrADS data " + data + ": not a regular file");
    std::filesystem::remove(data);
    // Once the data file is gone, the stat's errno text is passed through.
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(),
              "inspect GrADS data " + data + ": No such file or directory (os error 2)");
    EXPECT_EQ(open_grads_field(grads_options((dir / "none.ctl").string()), "w").error(),
              "read GrADS control " + (dir / "none.ctl").string() + ": No such file or directory (os error 2)");
}

// The cap holds at its edge: a control file of 16 MiB is read (and then parsed), one byte
// more is refused by its size.
TEST(GradsField, RefusesAControlFileOverItsCap) {
    const TempDir dir;
    const std::string ctl = (dir / "h.ctl").string();
    write_file_bytes(ctl, "");
    // 16777217 bytes is one byte over control_max_nbytes, so the refusal comes from the size
    // alone.
    std::filesystem::resize_file(ctl, 16777217);
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(),
              "read GrADS control " + ctl + ": file has 16777217 bytes; the limit is 16777216");
    std::filesystem::resize_file(ctl, 16777216);
    // At exactly the cap the file is read and passes the UTF-8 check, so the refusal comes later,
    // from the parser.
    EXPECT_EQ(open_grads_field(grads_options(ctl), "w").error(), ctl + " has no dset");
}

TEST(GradsField, FollowsLinksToRegularFiles) {
    const TempDir dir;
    write_example(dir.path, example_control, 576);
    std::filesystem::create_symlink(dir / "h.ctl", dir / "link.ctl");
    // The link is opened as named and followed; a record count of 2 shows the data file was found
    // and sized.
    const Result<GradsFieldSource> w = open_grads_field(grads_options((dir / "link.ctl").string()), "w");
    ASSERT_TRUE(w.has_value()) << w.error();
    EXPECT_EQ(w->record_count, 2u);
}

TEST(GradsField, RefusesControlTextThatIsNotUtf8) {
    const TempDir dir;
    // The byte 0xFF never occurs in UTF-8, so a line holding it fails the check before parsing
    // begins.
    const std::string control = write_example(dir.path, std::string(example_control) + "* \xff\n", 576);
    EXPECT_EQ(open_grads_field(grads_options(control), "w").error(),
              "read GrADS control " + control + ": stream did not contain valid UTF-8");
}

TEST(GradsField, ADataFileThatShrankFailsTheRead) {
    const TempDir dir;
    const std::string control = write_example(dir.path, example_control, 576);
    const Result<GradsFieldSource> w = open_grads_field(grads_options(control), "w");
    ASSERT_TRUE(w.has_value()) << w.error();
    // The source still holds record_count 2 from the open, so record 1 is not refused up front.
    // Its w block needs bytes 336 to 575, and pread reaches end of file at 300.
    std::filesystem::resize_file(dir / "data.bin", 300);
    EXPECT_EQ(read_grads_record(*w, 1).error(), "read GrADS \"w\" record 1: failed to fill whole buffer");
}

// A product drawn at one level reads that plane alone: once the file has lost everything
// after plane 2 of w in record 1, that plane still reads, and any run that reaches past it
// fails for the bytes it lacks.
TEST(GradsField, ReadsOnlyThePlanesAskedFor) {
    const TempDir dir;
    const std::string control = write_example(dir.path, example_control, 576);
    const Result<GradsFieldSource> w = open_grads_field(grads_options(control), "w");
    ASSERT_TRUE(w.has_value()) << w.error();
    // Record 0's w block starts at word 12, so planes 1 to 3 start one 12-word plane later and
    // span 36 words.
    EXPECT_EQ(read_grads_record(*w, 0, {1, 3}).value(), example_block(12 + 12, 36));
    // Record 1 starts at word 72, its w block at word 84; plane 2 ends at word 120.
    std::filesystem::resize_file(dir / "data.bin", 120 * 4);
    // Plane 2 of record 1 is words 108 to 119, the last words left. Runs starting at plane 3,
    // planes 2 and 3 together, and all 5 planes each need words from 120 on, so they fail.
    const struct {
        LevelRun levels;
        std::optional<std::uint64_t> first_word;  // absent: the read fails
    } cases[] = {{{2, 1}, 84 + 24}, {{0, 3}, 84}, {{3, 1}, {}}, {{2, 2}, {}}, {{0, 5}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.levels.count << " level(s) from " << c.levels.first);
        const Result<FieldVolume> values = read_grads_record(*w, 1, c.levels);
        if (c.first_word) {
            ASSERT_TRUE(values.has_value()) << values.error();
            EXPECT_EQ(*values, example_block(*c.first_word, c.levels.count * 12));
        } else {
            EXPECT_EQ(values.error(), "read GrADS \"w\" record 1: failed to fill whole buffer");
        }
    }
}

TEST(HistoryFields, SealedFormatsAreDecodedElsewhere) {
    LumvexOptions o = grads_options("x");
    // The format is switched after the options are built, so the dispatch refuses it without the
    // input "x" ever being opened.
    o.format = "cm1fhs";
    EXPECT_EQ(load_history_fields(o, "w", [](std::uint64_t) { return SlabWindow{}; }).error(),
              "CM1 forecast fields must be decoded together");
}

}  // namespace
