/*
 * Tests the raster layer: page allocation and its refusal, the bitmap font's rows, text drawing,
 * clipping of text and outlines at the canvas edges, and the subtitle and time texts of the pages.
 * Most tests paint red ink on a page without a band, then compare pixels, ink bounds or whole byte
 * buffers.
 */
#include <gtest/gtest.h>

#include "raster/glyph_table.h"
#include "raster/raster_canvas.h"
#include "raster/raster_text.h"

namespace {

// Pure red differs from the background of these bandless pages, so any red pixel was painted by
// the text under test.
constexpr Rgb ink{255, 0, 0};

// Reads pixel (x, y) at byte (y * width + x) * 3; callers keep x and y on the canvas.
bool is_ink(const RasterCanvas& c, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* px = &c.bytes[(y * c.width + x) * 3];
    return px[0] == ink.r && px[1] == ink.g && px[2] == ink.b;
}

struct Box {
    // The sentinels let the first inked pixel set every bound. A canvas with no ink keeps left and
    // top at UINT64_MAX and right and bottom at 0.
    std::uint64_t left = UINT64_MAX, top = UINT64_MAX, right = 0, bottom = 0;  // right, bottom exclusive
};

Box ink_box(const RasterCanvas& c) {
    Box b;
    for (std::uint64_t y = 0; y < c.height; ++y) {
        for (std::uint64_t x = 0; x < c.width; ++x) {
            if (!is_ink(c, x, y)) continue;
            b = {std::min(b.left, x), std::min(b.top, y), std::max(b.right, x + 1), std::max(b.bottom, y + 1)};
        }
    }
    return b;
}

// Zero band rows make the whole page background, so only the text changes it. The defaults give a
// 200 x 40 page with text at (3, 4), scale 2.
RasterCanvas text_page(std::string_view text, std::int32_t x = 3, std::int32_t y = 4, std::int32_t scale = 2,
                       std::uint64_t width = 200, std::uint64_t height = 40) {
    RasterCanvas c = new_page(width, height, 0).value();
    draw_text(c, x, y, text, scale, ink);
    return c;
}

TEST(Raster, NewPageHasItsBand) {
    // A 3 x 5 page is 45 bytes; rows 0 and 1 take the header band and rows 2 to 4 the background.
    const RasterCanvas c = new_page(3, 5, 2).value();
    ASSERT_EQ(c.bytes.size(), 45u);
    for (std::uint64_t y = 0; y < 5; ++y) {
        const Rgb want = y < 2 ? page_colour::header_band : page_colour::background;
        for (std::uint64_t x = 0; x < 3; ++x) {
            const std::uint8_t* px = &c.bytes[(y * 3 + x) * 3];
            EXPECT_EQ((std::array{px[0], px[1], px[2]}), (std::array{want.r, want.g, want.b})) << x << "," << y;
        }
    }
}

TEST(Raster, APageTheHostCannotHoldIsRefusedByName) {
    const struct {
        std::uint64_t width, height;
        std::string nbytes;
    } cases[] = {{std::uint64_t{1} << 24, std::uint64_t{1} << 24, "844424930131968"},
                 {UINT64_MAX, 2, "18446744073709551615"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nbytes);
        const Result<RasterCanvas> page = new_page(c.width, c.height, 92);
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), "product page needs a " + c.nbytes + "-byte buffer, which this host did not give back");
    }
}

TEST(Raster, TextCoversSixColumnsAGlyphLessOne) {
    // Seven characters at scale 2 advance 84 columns, but the last glyph's sixth column is the
    // blank gap, so ink spans 82; seven font rows span 14. The box starting at exactly (3, 4)
    // relies on the first glyph inking its leftmost column and top row.
    const Box b = ink_box(text_page("T+600 S"));
    EXPECT_EQ(b.left, 3u);
    EXPECT_EQ(b.top, 4u);
    EXPECT_EQ(b.right - b.left, 82u);  // 6 x 7 x 2 - 2
    EXPECT_EQ(b.bottom - b.top, 14u);
}

TEST(Raster, GlyphTableRows) {
    // Each entry gives the seven expected row bytes, top row first. 'a', ',' and '{' expect the
    // question mark's rows, since those positions hold no glyph of their own.
    const std::pair<char, std::array<std::uint8_t, 7>> rows[] = {
        {' ', {0, 0, 0, 0, 0, 0, 0}},        {'?', {31, 17, 2, 4, 0, 4, 0}}, {'A', {14, 17, 17, 31, 17, 17, 17}},
        {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}}, {'M', {17, 27, 21, 21, 17, 17, 17}},
        {':', {0, 12, 12, 0, 12, 12, 0}},    {'.', {0, 0, 0, 0, 0, 12, 12}}, {'/', {1, 1, 2, 4, 8, 16, 16}},
        {'|', {4, 4, 4, 4, 4, 4, 4}},        {'_', {0, 0, 0, 0, 0, 0, 31}},  {'+', {0, 4, 4, 31, 4, 4, 0}},
        {'a', {31, 17, 2, 4, 0, 4, 0}},      {',', {31, 17, 2, 4, 0, 4, 0}}, {'{', {31, 17, 2, 4, 0, 4, 0}},
    };
    for (const auto& [character, want] : rows) {
        for (std::size_t r = 0; r < 7; ++r) {
            EXPECT_EQ(glyph_table.rows[r][static_cast<std::size_t>(character) - 32], want[r])
                << character << " row " << r;
        }
    }
}

TEST(Raster, TextDrawsCapitalsAndQuestionMarks) {
    // Each pair must paint byte-identical pages. Lower case folds to capitals, and every code
    // point without a glyph becomes exactly one question mark: a tab, an invalid byte, or a two-
    // or three-byte character.
    const std::pair<std::string_view, std::string_view> same[] = {
        {"storm a", "STORM A"},
        {"Run A | RECORD 3", "RUN A | RECORD 3"},
        {"A,B", "A?B"},
        {"caf\xc3\xa9!", "CAF??"},  // an accented letter is one code point, one glyph
        {"\xe2\x82\xac"
         "1",
         "?1"},  // so is a three-byte one
        {"x\ty", "X?Y"},
        {"bad \xff byte", "BAD ? BYTE"},
    };
    for (const auto& [text, drawn] : same) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text_page(text).bytes, text_page(drawn).bytes);
    }
    // Empty text leaves the page exactly as new_page made it.
    EXPECT_EQ(text_page("").bytes, new_page(200, 40, 0).value().bytes);
}

// Text cut at an edge paints exactly the part of the uncut text that lies on the page.
TEST(Raster, TextIsCutAtEveryEdge) {
    const struct {
        std::string_view name;
        std::int32_t x, y;
    } cases[] = {{"right", 12, 2}, {"bottom", 1, 14}, {"left", -9, 3}, {"top", 2, -5}, {"far off", -100000, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::int32_t margin = 40;
        const RasterCanvas cut = text_page("T+600 S", c.x, c.y, 2, 30, 20);
        // The same text, shifted by 40 on a page grown by 40 on every side, is never cut, so its
        // pixels at that offset are the reference.
        const RasterCanvas whole =
            text_page("T+600 S", c.x + margin, c.y + margin, 2, 30 + 2 * margin, 20 + 2 * margin);
        for (std::uint64_t y = 0; y < 20; ++y) {
            for (std::uint64_t x = 0; x < 30; ++x) {
                ASSERT_EQ(is_ink(cut, x, y), is_ink(whole, x + margin, y + margin)) << x << "," << y;
            }
        }
    }
}

TEST(Raster, RectOutline) {
    RasterCanvas c = new_page(6, 5, 0).value();
    draw_rect_outline(c, 1, 1, 4, 3);
    const char* want[] = {"......", ".####.", ".#..#.", ".####.", "......"};
    RasterCanvas one = new_page(3, 4, 0).value();
    draw_rect_outline(one, 1, 0, 1, 4);  // width 1: one column of four pixels
    const char* want_one[] = {".#.", ".#.", ".#.", ".#."};
    RasterCanvas clipped = new_page(4, 3, 0).value();
    // The top row at y 1 spans x -1 to 2, of which 0 to 2 show. The left column at x -1 and the
    // bottom row at y 5 lie off the page, and the right column at x 2 shows on rows 1 and 2.
    draw_rect_outline(clipped, -1, 1, 4, 5);
    const char* want_clipped[] = {"....", "###.", "..#."};
    const auto map = [](const RasterCanvas& canvas) {
        std::vector<std::string> rows;
        for (std::uint64_t y = 0; y < canvas.height; ++y) {
            std::string row;
            for (std::uint64_t x = 0; x < canvas.width; ++x) {
                // Only the red byte is compared, since the outline's red differs from the
                // background's and that alone tells the two apart on these pages.
                row.push_back(canvas.bytes[(y * canvas.width + x) * 3] == page_colour::rect_outline.r ? '#' : '.');
            }
            rows.push_back(row);
        }
        return rows;
    };
    EXPECT_EQ(map(c), std::vector<std::string>(std::begin(want), std::end(want)));
    EXPECT_EQ(map(one), std::vector<std::string>(std::begin(want_one), std::end(want_one)));
    EXPECT_EQ(map(clipped), std::vector<std::string>(std::begin(want_clipped), std::end(want_clipped)));
}

// At either zero the label is dropped. Other values print in positional form with no exponent, as
// the 1e20 and 2.5e-5 cases show.
TEST(Raster, PageSubtitle) {
    const struct {
        std::optional<double> valid_seconds;
        std::string label;
        std::string_view subtitle;
    } cases[] = {
        {std::nullopt, "", "RECORD 3"},
        {std::nullopt, "Run A", "Run A | RECORD 3"},
        {-0.0, "Run A", "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST"},
        {0.0, "", "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST"},
        {600.0, "", "T+600 S"},
        {1.5, "storm a", "storm a | T+1.5 S"},
        {1e20, "", "T+100000000000000000000 S"},
        {2.5e-5, "", "T+0.000025 S"},
    };
    for (const auto& c : cases) {
        LumvexOptions o;
        o.valid_seconds = c.valid_seconds;
        o.label = c.label;
        EXPECT_EQ(page_subtitle(o, 3), c.subtitle);
    }
}

TEST(Raster, PageTimeTextReadsEitherZeroAsTPlusZero) {
    // Unlike page_subtitle, the time text at zero is only "T+0 S", and without a valid time it
    // names the record.
    const std::pair<std::optional<double>, std::string_view> cases[] = {
        {std::nullopt, "RECORD 4"}, {0.0, "T+0 S"}, {-0.0, "T+0 S"}, {600.0, "T+600 S"}, {1.5, "T+1.5 S"}};
    for (const auto& [seconds, text] : cases) {
        LumvexOptions o;
        o.valid_seconds = seconds;
        EXPECT_EQ(page_time_text(o, 4), text);
    }
}

}  // namespace
