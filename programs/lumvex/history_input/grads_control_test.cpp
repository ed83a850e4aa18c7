/*
 * Tests parse_grads_control on the fixture's example control, on a table of texts it must accept
 * with the plane count and byte order they give, and on a table of texts it must refuse with their
 * exact messages. It also tests grads_data_path on pairs of control path and dset.
 */
#include "history_input/grads_control.h"

#include <gtest/gtest.h>

#include "history_input/grads_test_fixture.h"

namespace {

TEST(GradsControl, ReadsTheExampleControl) {
    // The path only names the text in messages; the parser reads no file.
    const Result<GradsControl> c = parse_grads_control(example_control, "dir/h.ctl");
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->dset, "^data.bin");
    EXPECT_EQ(c->xdef, 4u);
    EXPECT_EQ(c->ydef, 3u);
    EXPECT_EQ(c->tdef, 2u);
    // One surface plane for u plus five levels of w make six planes per record.
    EXPECT_EQ(c->total_levels, 6u);
    ASSERT_EQ(c->variables.size(), 2u);
    EXPECT_EQ(c->variables[0].name, "u");
    EXPECT_EQ(c->variables[0].levels, 1u);  // written 0: one surface plane
    EXPECT_EQ(c->variables[0].first_level, 0u);
    EXPECT_EQ(c->variables[1].name, "w");
    EXPECT_EQ(c->variables[1].levels, 5u);
    EXPECT_EQ(c->variables[1].first_level, 1u);
    EXPECT_FALSE(c->big_endian);
}

// One accepted text, with the record plane count and byte order it must give.
struct Accepted {
    std::string_view name;
    std::string text;
    std::uint64_t total_levels;
    bool big_endian;
};

constexpr std::string_view grid = "dset d\nxdef 1 linear 0 1\nydef 1 linear 0 1\ntdef 1 linear 0z1jan2000 1hr\n";

TEST(GradsControl, AcceptsTheseVariations) {
    const std::string vars = "vars 1\nu 1\nendvars\n";
    const std::string g(grid);
    // The crlf case also puts a no-break space before ydef, which split_words treats as a blank;
    // in the last case dset 1 and vars 1 are rows of one level each, giving 2.
    const Accepted cases[] = {
        {"keywords in any case", "DsEt d\nXdef 1\nyDEF 1\nTdEf 1\nVaRs 1\nu 1\neNdVaRs\n", 1, false},
        {"crlf and blanks", "\r\n  dset d  \r\n\txdef\t1\r\n\u00a0ydef 1\r\ntdef 1\r\nvars 1\r\nu 1\r\nendvars", 1,
         false},
        {"comments and zdef ignored", "* title\n" + g + "zdef 5 levels 1 2 3 4 5\nundef -9e33\n" + vars, 1, false},
        {"big_endian", g + "options big_endian\n" + vars, 1, true},
        {"upper case option", g + "OPTIONS BIG_ENDIAN\n" + vars, 1, true},
        {"byteswapped is the other order", g + "options byteswapped\n" + vars, 1, true},
        {"a later line turns it off", g + "options big_endian\noptions little_endian\n" + vars, 1, false},
        {"a bare options line reads little", g + "options big_endian\noptions\n" + vars, 1, false},
        {"other options leave little", g + "options 365_day_calendar\n" + vars, 1, false},
        {"last word on a line wins", g + "options little_endian big_endian\n" + vars, 1, true},
        {"zero levels count one", g + "vars 2\na 0\nb 0 99 x\nendvars\n", 2, false},
        {"two vars blocks append", g + "vars 1\na 2\nendvars\nvars 1\nb 3\nendvars\n", 5, false},
        {"keywords inside vars are names", g + "vars 2\ndset 1\nvars 1\nendvars\n", 2, false},
    };
    // Only the plane count and the byte order are compared here; the example control test covers
    // the other fields.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<GradsControl> parsed = parse_grads_control(c.text, "c.ctl");
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->total_levels, c.total_levels);
        EXPECT_EQ(parsed->big_endian, c.big_endian);
    }
}

// A refused text and the whole error it must give.
struct Refused {
    std::string text;
    std::string_view message;
};

TEST(GradsControl, RefusesWithTheLineThatFailed) {
    const std::string g(grid);
    const Refused cases[] = {
        {"* one\n\n   \n*four\nXDEF 4.0 linear 0 1\n", "c.ctl:5 xdef is not an integer"},
        {"ydef -3\n", "c.ctl:1 ydef is not an integer"},
        {"tdef 18446744073709551616\n", "c.ctl:1 tdef is not an integer"},
        {"vars 1\nu\nendvars\n", "c.ctl:2 malformed GrADS variable row"},
        {"vars 1\nu x\nendvars\n", "c.ctl:2 variable level count is not an integer"},
        {"vars 2\na 18446744073709551615\nb 1\nendvars\n", "GrADS record plane count overflows usize"},
        {g + "options Sequential\n", "c.ctl:5 GrADS option \"Sequential\" is not supported"},
        {g + "options big_endian yrev\n", "c.ctl:5 GrADS option \"yrev\" is not supported"},
        {g + "options zrev\n", "c.ctl:5 GrADS option \"zrev\" is not supported"},
        {g + "options template\n", "c.ctl:5 GrADS option \"template\" is not supported"},
        {"vars 1\nu 1\n", "c.ctl has no endvars"},  // also no dset: the open block is reported first
        {"xdef 1\nydef 1\ntdef 1\nvars 1\nu 1\nendvars\n", "c.ctl has no dset"},
        {"dset d\nvars 0\nendvars\n", "c.ctl declares no GrADS variables"},
        {"dset d\nvars 1\nu 1\nendvars\n", "c.ctl has no xdef"},
        {"dset d\nxdef 1\nvars 1\nu 1\nendvars\n", "c.ctl has no ydef"},
        {"dset d\nxdef 1\nydef 1\nvars 1\nu 1\nendvars\n", "c.ctl has no tdef"},
    };
    // Each error is compared whole, including its path and line prefix.
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<GradsControl> parsed = parse_grads_control(c.text, "c.ctl");
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

TEST(GradsControl, FindsTheDataFile) {
    // Each row holds a control path, a dset and the data path expected from the two.
    const std::string_view cases[][3] = {
        {"dir/h.ctl", "^data.bin", "dir/data.bin"}, {"h.ctl", "^data.bin", "data.bin"},
        {"/h.ctl", "^d/data.bin", "/d/data.bin"},   {"dir/h.ctl", "^/abs/data.bin", "/abs/data.bin"},
        {"dir/h.ctl", "data.bin", "data.bin"},      {"dir/h.ctl", "other/^data.bin", "other/^data.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grads_data_path(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

}  // namespace
