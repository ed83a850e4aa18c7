/*
 * Tests the canvas and text painters by rendering small canvases and comparing them either as
 * '#'/'.' maps of the ink colour or byte for byte. Text goes through a tiny font whose table
 * covers code points 32 to 90, drawn in fixed paper and ink colours on a default 120 by 30 canvas
 * at scale 2.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/raster_canvas.h"
#include "raster/raster_text.h"

namespace {

// Paper differs from the ink colour, so an ink map shows only what was drawn.
constexpr Rgb paper{9, 13, 23};
constexpr Rgb ink{255, 0, 0};

// A font of the code points 32 to 90 in which only the blank, A, B and T are drawn: every
// other position holds the fallback, as the programs' fonts do for the punctuation they lack.
constexpr GlyphRows test_fallback{0x1f, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1f};
constexpr DrawnGlyph test_drawn[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};
// The 59 positions cover 32 through 90; a drawn code point outside them would make the .at call
// throw during constant evaluation, which stops compilation.
constexpr std::array<GlyphRows, 59> test_glyphs = glyph_positions<59>(32, test_fallback, test_drawn);
constexpr GlyphTable test_font{32, test_glyphs, test_fallback};

// A canvas drawn as text: '#' for the ink colour, '.' for anything else.
std::vector<std::string> ink_map(const RasterCanvas& canvas) {
    // One string per row, top first, so a failing comparison prints the picture.
    std::vector<std::string> rows;
    for (std::uint64_t y = 0; y < canvas.height; ++y) {
        std::string row;
        for (std::uint64_t x = 0; x < canvas.width; ++x)
            row.push_back(raster_pixel(canvas, x, y) == ink ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

// Defaults place text at (3, 4) at scale 2 on 120 by 30, so each test sets only what it probes.
RasterCanvas text_canvas(std::string_view text, std::int32_t x = 3, std::int32_t y = 4, std::int32_t scale = 2,
                         std::uint64_t width = 120, std::uint64_t height = 30) {
    RasterCanvas canvas = new_raster_canvas(width, height, paper).value();
    draw_text(canvas, x, y, text, scale, ink, test_font);
    return canvas;
}

TEST(RasterCanvas, StartsInItsColourAndSaysWhatTheHostWouldNotGive) {
    const RasterCanvas canvas = new_raster_canvas(3, 2, paper).value();
    ASSERT_EQ(canvas.bytes.size(), 18u);
    for (std::size_t at = 0; at < canvas.bytes.size(); at += 3) {
        EXPECT_EQ((Rgb{canvas.bytes[at], canvas.bytes[at + 1], canvas.bytes[at + 2]}), paper) << at;
    }
    const struct {
        std::uint64_t width, height;
        std::string_view refusal;
    } refused[] = {
        {std::uint64_t{1} << 24, std::uint64_t{1} << 24,
         "needs a 844424930131968-byte buffer, which this host did not give back"},
        {UINT64_MAX, 2, "needs a 18446744073709551615-byte buffer, which this host did not give back"},
    };
    // 2^24 squared times 3 is 844424930131968 bytes; UINT64_MAX times 2 saturates, so that refusal
    // reports 2^64 - 1.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.refusal);
        const Result<RasterCanvas> huge = new_raster_canvas(c.width, c.height, paper);
        ASSERT_FALSE(huge.has_value());
        EXPECT_EQ(huge.error(), c.refusal);
    }
}

TEST(RasterCanvas, FillsAndOutlinesOnlyWhatLiesOnTheCanvas) {
    const struct {
        std::string_view name;
        bool is_outline;
        std::int32_t left, top, width, height;
        std::vector<std::string> drawn;
    } cases[] = {
        {"inside", false, 1, 1, 2, 2, {"......", ".##...", ".##...", "......"}},
        {"past the left and bottom", false, -3, 2, 5, 9, {"......", "......", "##....", "##...."}},
        {"past every edge", false, -1, -1, 99, 99, {"######", "######", "######", "######"}},
        {"wholly off", false, 6, 0, 3, 3, {"......", "......", "......", "......"}},
        {"empty", false, 1, 1, 0, 3, {"......", "......", "......", "......"}},
        {"outline", true, 1, 0, 4, 3, {".####.", ".#..#.", ".####.", "......"}},
        {"outline one wide", true, 2, 0, 1, 4, {"..#...", "..#...", "..#...", "..#..."}},
        {"outline cut", true, -1, 1, 4, 5, {"......", "###...", "..#...", "..#..."}},
        {"outline past INT32_MAX", true, 4, 2, INT32_MAX, INT32_MAX, {"......", "......", "....##", "....#."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh canvas per case keeps one case's ink out of the next.
        RasterCanvas canvas = new_raster_canvas(6, 4, paper).value();
        if (c.is_outline) {
            // For the cut outline (left -1, top 1, width 4, height 5), the top row covers x 0 to
            // 2, the left column at x -1 clips away, the right column sits at x 2 from row 1 down,
            // and the bottom row at y 5 is off the canvas.
            draw_rect_outline(canvas, c.left, c.top, c.width, c.height, ink);
        } else {
            fill_rect(canvas, c.left, c.top, c.width, c.height, ink);
        }
        EXPECT_EQ(ink_map(canvas), c.drawn);
    }
}

TEST(RasterText, DrawsTheGlyphRowsAtTheirScale) {
    RasterCanvas canvas = new_raster_canvas(13, 8, paper).value();
    // At scale 1 and x = 1, the lower-case t is drawn as T in columns 1 to 5, and A starts 6
    // columns later at 7.
    draw_text(canvas, 1, 0, "tA", 1, ink, test_font);
    const std::vector<std::string> want = {
        ".#####..###..", "...#...#...#.", "...#...#...#.", "...#...#####.",
        "...#...#...#.", "...#...#...#.", "...#...#...#.", ".............",
    };
    EXPECT_EQ(ink_map(canvas), want);
}

TEST(RasterText, CoversSixColumnsAGlyphLessOne) {
    const std::vector<std::string> drawn = ink_map(text_canvas("AB A"));
    std::size_t left = SIZE_MAX, right = 0, top = SIZE_MAX, bottom = 0;
    for (std::size_t y = 0; y < drawn.size(); ++y) {
        const std::size_t first = drawn[y].find('#');
        if (first == std::string::npos) continue;
        left = std::min(left, first);
        right = std::max(right, drawn[y].rfind('#') + 1);
        top = std::min(top, y);
        bottom = y + 1;
    }
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(top, 4u);
    // Four glyphs at scale 2 advance 48 columns, but the last advance's blank column (2 pixels) is
    // never inked, giving 46; seven rows at scale 2 give the height of 14.
    EXPECT_EQ(right - left, 46u);  // 6 x 4 x 2 - 2
    EXPECT_EQ(bottom - top, 14u);
}

// Lower case reads as capitals; anything without a glyph of its own, inside the table or
// outside it, draws the fallback and still advances one glyph.
TEST(RasterText, DrawsCapitalsAndTheFallback) {
    // Comma and '?' both lie in the table without drawn glyphs, so both show the fallback; '{'
    // lies past 90 and the tab below 32, and both reach the fallback from outside the table.
    const std::pair<std::string_view, std::string_view> same[] = {
        {"ab t", "AB T"},
        {"A,B", "A?B"},
        {"A{B", "A?B"},
        {"A\tB", "A?B"},
        {"A\xc3\xa9"
         "B",
         "A?B"},  // a two-byte code point is one glyph
        {"\xe2\x82\xac"
         "A",
         "?A"},  // so is a three-byte one
        {"A\xff"
         "B",
         "A?B"},  // a byte that is not UTF-8 reads as U+FFFD
    };
    for (const auto& [text, drawn] : same) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text_canvas(text).bytes, text_canvas(drawn).bytes);
    }
    EXPECT_EQ(text_canvas("").bytes, new_raster_canvas(120, 30, paper).value().bytes);
    // Scale 0 draws nothing at all.
    EXPECT_EQ(text_canvas("AB", 3, 4, 0).bytes, text_canvas("").bytes);
}

// Text cut at an edge paints exactly the part of the uncut text that lies on the canvas.
TEST(RasterText, IsCutAtEveryEdge) {
    const struct {
        std::string_view name;
        std::int32_t x, y;
    } cases[] = {{"right", 12, 2}, {"bottom", 1, 14}, {"left", -9, 3}, {"top", 2, -5}, {"far off", -100000, 3}};
    // At x = -100000 the 82 columns of "TAB TAB" lie wholly off the left edge of both canvases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::int32_t margin = 40;
        // The whole canvas is 40 pixels larger on every side, with the text moved by 40, so its 30
        // by 20 window at (40, 40) must equal the cut canvas.
        const std::vector<std::string> cut = ink_map(text_canvas("TAB TAB", c.x, c.y, 2, 30, 20));
        const std::vector<std::string> whole =
            ink_map(text_canvas("TAB TAB", c.x + margin, c.y + margin, 2, 30 + 2 * margin, 20 + 2 * margin));
        for (std::size_t y = 0; y < cut.size(); ++y) {
            EXPECT_EQ(cut[y], whole[y + margin].substr(margin, 30)) << "row " << y;
        }
    }
}

}  // namespace
