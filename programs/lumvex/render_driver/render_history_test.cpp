#include "render_driver/render_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "history_input/grads_test_fixture.h"
#include "test_support/test_support.h"

namespace {

// Three complete records of the example layout.
constexpr std::size_t three_records = 3 * 288;

std::string three_record_control() {
    std::string control(example_control);
    return control.replace(control.find("TDEF 2"), 6, "TDEF 3");
}

// Of each field only the levels the product draws: supercell reduces the first two fields
// over the column and draws the third at --level.
TEST(RenderHistory, ReadsTheSelectedRecordOfEveryField) {
    const TempDir dir;
    const std::string control = write_example(dir.path, three_record_control(), three_records + 100);
    const struct {
        std::optional<std::uint64_t> record;
        std::uint64_t selected;
    } cases[] = {{std::nullopt, 2}, {0, 0}, {1, 1}};
    for (const auto& c : cases) {
        LumvexOptions o = example_options(control, 5);
        o.product = "supercell";
        o.fields = {"w", "W", "w"};
        o.record = c.record;
        o.level = 3;
        const Result<SelectedFields> selected = acquire_selected_fields(o);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        EXPECT_EQ(selected->record, c.selected);
        ASSERT_EQ(selected->volumes.size(), 3u);
        EXPECT_EQ(selected->volumes[0], example_block(c.selected * 72 + 12, 60));
        EXPECT_EQ(selected->volumes[1], example_block(c.selected * 72 + 12, 60));
        EXPECT_EQ(selected->volumes[2], example_block(c.selected * 72 + 12 + 3 * 12, 12));
    }
}

struct ProgramCase {
    std::vector<std::string> extra;
    std::string err;
};

TEST(RenderHistory, ProgramRefusesInTheDriversOrder) {
    const TempDir dir;
    write_example(dir.path, three_record_control(), three_records);
    const std::vector<std::string> base{"--input", "h.ctl", "--format", "grads", "--output", "out/storm.png",
                                        "--nx",    "4",     "--ny",     "3",     "--product"};
    const ProgramCase cases[] = {
        {{"scalar", "--field", "w", "--nz", "5", "--record", "5"}, "lumvex: record 5 is outside 3 decoded record(s)\n"},
        {{"scalar", "--field", "qv"}, "lumvex: GrADS control declares no variable \"qv\"\n"},
        {{"supercell", "--field", "w", "--field", "u", "--field", "w", "--nz", "5"},
         "lumvex: GrADS variable \"u\" has 1 level(s), CLI declared nz=5\n"},
    };
    for (const ProgramCase& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.err);
        const ProgramRun run = run_program(program_path("lumvex"), args, {}, {}, dir.path);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));  // nothing is written before the page exists
    }
}

// The control file sizes what is read: a level product reads one plane, a column product
// the whole block. A buffer the host will not give is refused by name, with nothing written.
TEST(RenderHistory, ARecordTheHostCannotHoldIsRefusedByName) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
    const struct {
        std::string_view name;
        std::string grid;  // the control's xdef, ydef and the field's levels
        std::uint64_t data_nbytes;
        std::vector<std::string> args;
        std::string err;  // empty: the page is drawn
    } cases[] = {
        // 8000 x 8000 words, a 256 MB data file that holds no blocks; widened, 512 MB.
        {"one plane too large",
         "XDEF 8000\nYDEF 8000\nTDEF 1\nVARS 1\nth 0 0 theta\n",
         256000000,
         {"--product", "scalar", "--nx", "8000", "--ny", "8000"},
         "lumvex: read GrADS \"th\" record 0: needs a 512000000-byte buffer, which this host did not give back\n"},
        // 100 planes of 1000 x 1000 words: 800 MB widened, 8 MB a plane.
        {"one plane of a deep field",
         "XDEF 1000\nYDEF 1000\nTDEF 1\nVARS 1\nth 100 0 theta\n",
         400000000,
         {"--product", "scalar", "--nx", "1000", "--ny", "1000", "--nz", "100", "--level", "99"},
         ""},
        {"the column of a deep field",
         "XDEF 1000\nYDEF 1000\nTDEF 1\nVARS 1\nth 100 0 theta\n",
         400000000,
         {"--product", "reflectivity", "--nx", "1000", "--ny", "1000", "--nz", "100"},
         "lumvex: read GrADS \"th\" record 0: needs a 800000000-byte buffer, which this host did not give back\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        write_file_bytes(dir / "h.ctl", "DSET ^data.bin\n" + c.grid + "ENDVARS\n");
        write_file_bytes(dir / "data.bin", "");
        ASSERT_EQ(::truncate((dir / "data.bin").c_str(), static_cast<off_t>(c.data_nbytes)), 0);
        std::vector<std::string> args{"-c",
                                      "ulimit -v 400000 && exec \"$0\" \"$@\"",
                                      program_path("lumvex").string(),
                                      "--input",
                                      "h.ctl",
                                      "--format",
                                      "grads",
                                      "--output",
                                      "out/th.png",
                                      "--field",
                                      "th"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = run_program("/bin/sh", args, {}, {}, dir.path);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_status, c.err.empty() ? 0 : 2);
        if (c.err.empty()) {
            EXPECT_TRUE(std::filesystem::exists(dir / "out/th.png"));
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        }
    }
}

}  // namespace
