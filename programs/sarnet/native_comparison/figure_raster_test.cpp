#include "native_comparison/figure_raster.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "test_support/test_support.h"

namespace {

constexpr Rgb paper{248, 250, 252};
constexpr Rgb ink{1, 2, 3};

RasterCanvas drawn(std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale) {
    RasterCanvas canvas = new_figure_canvas(paper);
    draw_text(canvas, x, y, text, scale, ink, figure_font);
    return canvas;
}

// The figure's own shapes, written out: where they differ from the pages' font (the point,
// comma, slash, colon and the flat-topped question mark) and a few that share its shapes.
TEST(FigureFont, Rows) {
    const std::pair<char, GlyphRows> rows[] = {
        {' ', {0, 0, 0, 0, 0, 0, 0}},        {'(', {2, 4, 8, 8, 8, 4, 2}},        {'+', {0, 4, 4, 31, 4, 4, 0}},
        {',', {0, 0, 0, 0, 4, 4, 8}},        {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 4, 4}},
        {'/', {1, 2, 2, 4, 8, 8, 16}},       {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
        {':', {0, 4, 4, 0, 4, 4, 0}},        {'=', {0, 31, 0, 31, 0, 0, 0}},      {'A', {14, 17, 17, 31, 17, 17, 17}},
        {'M', {17, 27, 21, 21, 17, 17, 17}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'W', {17, 17, 17, 21, 21, 21, 10}},
        {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'?', {31, 1, 2, 4, 0, 4, 0}},       {'!', {31, 1, 2, 4, 0, 4, 0}},
    };
    for (const auto& [character, want] : rows) {
        SCOPED_TRACE(character);
        EXPECT_EQ(figure_font.glyphs[static_cast<std::size_t>(character) - 32], want);
    }
    EXPECT_EQ(figure_font.glyphs.size(), 59u);
    EXPECT_EQ(figure_font.fallback, (GlyphRows{31, 1, 2, 4, 0, 4, 0}));
}

TEST(FigureFont, DrawsLowerCaseAsUpperCase) {
    EXPECT_EQ(drawn(10, 10, "pi0 prs0 th3d, z=250 m", 2).bytes, drawn(10, 10, "PI0 PRS0 TH3D, Z=250 M", 2).bytes);
}

TEST(FigureFont, DrawsTheFallbackForAnyCharacterOutsideTheTableAndStillAdvances) {
    // "?" stores the fallback itself; the others are outside 32..90 after upper-casing.
    const RasterCanvas question = drawn(5, 5, "A?B", 3);
    for (std::string_view other : {"A\tB",
                                   "A\xc3\xa9"
                                   "B",
                                   "A{B",
                                   "A\xff"
                                   "B",
                                   "A~B"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(drawn(5, 5, other, 3).bytes, question.bytes);
    }
}

TEST(FigureFont, StoresTheFallbackForTheUndrawnPunctuation) {
    std::string fallback_code_points;
    for (std::size_t index = 0; index < figure_font.glyphs.size(); ++index) {
        if (figure_font.glyphs[index] == figure_font.fallback)
            fallback_code_points.push_back(static_cast<char>(index + 32));
    }
    EXPECT_EQ(fallback_code_points, "!\"#$%&'*;<>?@");
}

// Each painted pixel against the glyph's own bits, at both corners of the canvas, so the
// part inside is drawn and nothing is written outside.
TEST(FigureFont, ClipsAtEveryEdge) {
    const auto glyph_bit = [](char ch, std::int32_t c, std::int32_t r) {
        return c >= 0 && c < 5 && r >= 0 && r < 7 && (figure_font.glyphs[ch - 32][r] & (0x10 >> c)) != 0;
    };
    const struct { std::int32_t x, y; } corners[] = {{-3, -2}, {figure_width - 2, figure_height - 4}, {-8, 400}};
    for (const auto& corner : corners) {
        SCOPED_TRACE(std::to_string(corner.x) + "," + std::to_string(corner.y));
        const RasterCanvas canvas = drawn(corner.x, corner.y, "WM", 1);
        std::size_t painted = 0;
        for (std::int32_t y = 0; y < figure_height; ++y) {
            for (std::int32_t x = 0; x < figure_width; ++x) {
                const std::int32_t c = x - corner.x;
                const bool expected = glyph_bit('W', c, y - corner.y) || glyph_bit('M', c - 6, y - corner.y);
                const bool is_ink = raster_pixel(canvas, x, y) == ink;
                painted += is_ink ? 1 : 0;
                ASSERT_EQ(is_ink, expected) << x << "," << y;
            }
        }
        EXPECT_GT(painted, 0u);
    }
}

TEST(FigurePng, HasTheFixedLengthAndEndsWithIend) {
    const std::string png = encode_figure_png(new_figure_canvas({0xab, 0xab, 0xab}));
    EXPECT_EQ(png.size(), figure_png_nbytes);
    EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

}  // namespace
