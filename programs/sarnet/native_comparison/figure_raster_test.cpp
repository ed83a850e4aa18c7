/*
 * Tests the figure's text drawing with its 5 x 7 font and its PNG encoding, each on a fresh figure
 * canvas. The tests cover case folding, the fallback glyph for characters outside the table,
 * pixel-exact clipping at the canvas edges, and the PNG's fixed length and ending.
 */
#include "native_comparison/figure_raster.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/test_support.h"

namespace {

constexpr FigureColour ink{1, 2, 3};

// Draws the text in ink on a fresh canvas, so two renderings can be compared as whole RGB buffers.
FigureCanvas drawn(std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale) {
    FigureCanvas canvas;
    draw_figure_text(canvas, x, y, text, scale, ink);
    return canvas;
}

TEST(FigureFont, DrawsLowerCaseAsUpperCase) {
    EXPECT_EQ(drawn(10, 10, "pi0 prs0 th3d, z=250 m", 2).rgb, drawn(10, 10, "PI0 PRS0 TH3D, Z=250 M", 2).rgb);
}

TEST(FigureFont, DrawsTheFallbackForAnyCharacterOutsideTheTableAndStillAdvances) {
    // "?" stores the fallback itself; the others are outside 32..90 after upper-casing.
    const FigureCanvas question = drawn(5, 5, "A?B", 3);
    // Each string puts one out-of-table character between A and B; among them are a two-byte UTF-8
    // sequence and a lone 0xff byte. Matching "A?B" exactly shows that each character draws one
    // fallback glyph and takes one advance.
    for (std::string_view other : {"A\tB",
                                   "A\xc3\xa9"
                                   "B",
                                   "A{B",
                                   "A\xff"
                                   "B",
                                   "A~B"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(drawn(5, 5, other, 3).rgb, question.rgb);
    }
}

TEST(FigureFont, StoresTheFallbackForTheUndrawnPunctuation) {
    std::string fallback_code_points;
    // Indices 0 to 58 cover code points 32 to 90. A glyph counts as the fallback when all 7 of its
    // rows equal the fallback's rows.
    for (std::size_t index = 0; index < 59; ++index) {
        bool is_fallback = true;
        for (std::size_t r = 0; r < 7; ++r)
            is_fallback = is_fallback && figure_glyph_table.rows[r][index] == figure_fallback_glyph[r];
        if (is_fallback) fallback_code_points.push_back(static_cast<char>(index + 32));
    }
    EXPECT_EQ(fallback_code_points, "!\"#$%&'*;<>?@");
}

// Each painted pixel against the glyph's own bits, at both corners of the canvas, so the
// part inside is drawn and nothing is written outside.
TEST(FigureFont, ClipsAtEveryEdge) {
    // Column c of a row is bit 0x10 >> c, so column 0 is the highest of the five bits. Any
    // position outside the 5 x 7 cell is blank.
    const auto glyph_bit = [](char ch, std::int32_t c, std::int32_t r) {
        return c >= 0 && c < 5 && r >= 0 && r < 7 && (figure_glyph_table.rows[r][ch - 32] & (0x10 >> c)) != 0;
    };
    // The first two corners hang the text off two edges at once; the third hangs it off the left
    // edge only.
    const struct { std::int32_t x, y; } corners[] = {{-3, -2}, {figure_width - 2, figure_height - 4}, {-8, 400}};
    for (const auto& corner : corners) {
        SCOPED_TRACE(std::to_string(corner.x) + "," + std::to_string(corner.y));
        const FigureCanvas canvas = drawn(corner.x, corner.y, "WM", 1);
        std::size_t painted = 0;
        for (std::int32_t y = 0; y < figure_height; ++y) {
            for (std::int32_t x = 0; x < figure_width; ++x) {
                const std::int32_t c = x - corner.x;
                // At scale 1 the second glyph starts 6 pixels to the right of the first: 5 columns
                // plus one blank column.
                const bool expected = glyph_bit('W', c, y - corner.y) || glyph_bit('M', c - 6, y - corner.y);
                const bool is_ink = figure_pixel(canvas, x, y) == ink;
                painted += is_ink ? 1 : 0;
                ASSERT_EQ(is_ink, expected) << x << "," << y;
            }
        }
        // Some ink must land, so a canvas left blank cannot pass.
        EXPECT_GT(painted, 0u);
    }
}

TEST(FigurePng, HasTheFixedLengthAndEndsWithIend) {
    FigureCanvas canvas;
    std::fill(canvas.rgb.begin(), canvas.rgb.end(), std::uint8_t{0xab});
    const std::string png = encode_figure_png(canvas);
    // The PNG is uncompressed, so its length depends only on the canvas size, not on the pixel
    // values.
    EXPECT_EQ(png.size(), figure_png_nbytes);
    // The last 12 bytes are the empty IEND chunk: a zero length, its type and its CRC.
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

}  // namespace
