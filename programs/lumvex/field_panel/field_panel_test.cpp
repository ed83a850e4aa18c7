/*
 * Checks the legend range, the range labels and the painted panel on small blank pages. The
 * painting tests place a panel at known coordinates and read back colours at chosen pixels, or use
 * ink_columns to find the columns inked in one colour. Each expected coordinate follows from the
 * panel's layout: the strip 28 rows above, the bar 12 rows below and the labels 32 rows below.
 */
#include "field_panel/field_panel.h"

#include <gtest/gtest.h>

#include <limits>

#include "page_canvas/page_canvas.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::array<std::uint8_t, 3> pixel(const RasterCanvas& c, std::uint64_t x, std::uint64_t y) {
    // Bytes are R, G, B per pixel, in rows of c.width pixels.
    const std::uint8_t* p = &c.bytes[(y * c.width + x) * 3];
    return {p[0], p[1], p[2]};
}

std::array<std::uint8_t, 3> rgb(Rgb c) { return {c.r, c.g, c.b}; }

TEST(LegendRange, FixedByKindOrTakenFromTheScalarPlane) {
    const struct {
        ProductKind kind;
        std::vector<double> plane;
        double lo, hi;
    } cases[] = {
        {ProductKind::reflectivity, {100}, 0, 80},
        {ProductKind::vorticity, {}, -0.025, 0.025},
        {ProductKind::swath_pressure, {1}, -8000, 0},
        {ProductKind::scalar, {7, 7, nan, 7}, 6.5, 7.5},
        {ProductKind::scalar, {nan, inf}, 0, 1},
        {ProductKind::scalar, {}, 0, 1},
        {ProductKind::scalar, {-inf, 3, -2, 9}, -2, 9},
        {ProductKind::scalar, {1, 1 + 0x1p-52}, 1, 1 + 0x1p-52},  // exactly 2^-52 wide: kept
        {ProductKind::scalar, {0, 0x1p-53}, -0.5, 0.5 + 0x1p-53},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " " << testing::PrintToString(c.plane));
        const LegendRange r = legend_range(c.plane, c.kind);
        EXPECT_EQ(r.lo, c.lo);
        EXPECT_EQ(r.hi, c.hi);
    }
}

TEST(TwoDecimalText, RoundsTheExactValueTiesToEven) {
    // 2.675 is stored a little below 2.675, so it reads 2.67. 0.125 is an exact tie and goes to
    // the even 0.12, and 0.375 goes to 0.38.
    const std::pair<double, std::string_view> cases[] = {
        {-0.025, "-0.03"},   {6000, "6000.00"}, {0.5, "0.50"},   {0.125, "0.12"}, {0.375, "0.38"},
        {2.675, "2.67"},     {-0.001, "-0.00"}, {-0.0, "-0.00"}, {6.5, "6.50"},   {1e20, "100000000000000000000.00"},
        {-8000, "-8000.00"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(two_decimal_text(value), text) << value;
}

// Ink of one colour within rows y0..y1 - 1 and columns x0..x1 - 1: its first and last column.
std::pair<std::uint64_t, std::uint64_t> ink_columns(const RasterCanvas& c, std::uint64_t y0, std::uint64_t y1, Rgb ink,
                                                    std::uint64_t x0 = 0, std::uint64_t x1 = UINT64_MAX) {
    // first stays UINT64_MAX when no pixel of the colour is found; the tests use that to check
    // that a region has no ink.
    std::uint64_t first = UINT64_MAX, last = 0;
    for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < std::min(x1, c.width); ++x) {
            if (pixel(c, x, y) != rgb(ink)) continue;
            first = std::min(first, x);
            last = std::max(last, x);
        }
    }
    return {first, last};
}

TEST(FieldPanel, ScalarOfSevensShowsTheRampMiddleAndItsLabels) {
    RasterCanvas c = new_page(200, 140, 0).value();
    const std::vector<double> sevens(6, 7.0);
    // Six sevens give a 6.5..7.5 legend, so every map pixel is the ramp colour at 7.
    paint_field_panel(c, sevens, 3, 2, 10, 40, 100, 50, ProductKind::scalar, "th");
    for (const auto& [x, y] : {std::pair{11, 41}, {60, 65}, {108, 88}})
        EXPECT_EQ(pixel(c, x, y), (std::array<std::uint8_t, 3>{43, 192, 166})) << x << "," << y;
    for (const auto& [x, y] : {std::pair{10, 40}, {109, 40}, {10, 89}, {109, 89}, {50, 89}})
        EXPECT_EQ(pixel(c, x, y), rgb(page_colour::rect_outline)) << x << "," << y;
    // Strip rows 12..39 above the panel, the name at (18, 18) in capitals.
    EXPECT_EQ(pixel(c, 10, 12), rgb(page_colour::panel_name_strip));
    EXPECT_EQ(pixel(c, 109, 39), rgb(page_colour::panel_name_strip));
    EXPECT_EQ(pixel(c, 10, 11), rgb(page_colour::background));
    EXPECT_EQ(ink_columns(c, 18, 32, page_colour::panel_name), (std::pair<std::uint64_t, std::uint64_t>{18, 18 + 21}));
    // Bar rows 102..115: the ramp from its first colour to its last.
    EXPECT_EQ(pixel(c, 10, 102), (std::array<std::uint8_t, 3>{17, 24, 60}));
    EXPECT_EQ(pixel(c, 109, 115), (std::array<std::uint8_t, 3>{181, 36, 50}));
    EXPECT_EQ(pixel(c, 10, 101), rgb(page_colour::background));
    EXPECT_EQ(pixel(c, 10, 116), rgb(page_colour::background));
    // "6.50" at x 10 and "7.50 VALUE" (10 characters) right-aligned: from 10 + 100 - 60 to
    // the last column of the E.
    using Columns = std::pair<std::uint64_t, std::uint64_t>;
    // The label "6.50" is four glyphs 6 columns apart, with the last ink 4 columns into the last
    // glyph.
    EXPECT_EQ(ink_columns(c, 122, 129, page_colour::legend_text, 0, 40), (Columns{10, 10 + 3 * 6 + 4}));
    EXPECT_EQ(ink_columns(c, 122, 129, page_colour::legend_text, 40), (Columns{50, 50 + 9 * 6 + 4}));
    // Label glyphs are 7 rows tall from row 122, so no ink of that colour lies below row 128.
    EXPECT_EQ(ink_columns(c, 129, 140, page_colour::legend_text).first, UINT64_MAX);
}

TEST(FieldPanel, RightLabelOfSwathPressureStartsFortyTwoColumnsFromTheEdge) {
    RasterCanvas c = new_page(300, 120, 0).value();
    // The legend is fixed at -8000..0, whatever the plane holds.
    paint_field_panel(c, std::vector<double>{-100}, 1, 1, 20, 30, 200, 40, ProductKind::swath_pressure, "sps");
    // "-8000.00" from column 20; "0.00 PA" from 20 + 200 - 42 = 178 to the panel's edge.
    using Columns = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(ink_columns(c, 102, 109, page_colour::legend_text, 0, 100).first, 20u);
    // "0.00 PA" has seven glyphs, so its last ink column is 178 + 6 * 6 + 4 = 218.
    EXPECT_EQ(ink_columns(c, 102, 109, page_colour::legend_text, 100), (Columns{178, 218}));
}

TEST(FieldPanel, AbsentSamplesStillGetFrameStripBarAndLabels) {
    RasterCanvas c = new_page(120, 120, 0).value();
    // Each sample reads a NaN cell, so the whole map takes the absent-sample colour.
    paint_field_panel(c, std::vector<double>{nan, nan}, 2, 1, 5, 30, 100, 40, ProductKind::reflectivity, "dbz");
    EXPECT_EQ(pixel(c, 50, 50), rgb(page_colour::missing_sample));
    EXPECT_EQ(pixel(c, 5, 30), rgb(page_colour::rect_outline));
    EXPECT_EQ(pixel(c, 5, 2), rgb(page_colour::panel_name_strip));
    // Bar columns below 5 dBZ take the page background; 80 dBZ at the right end is white.
    EXPECT_EQ(pixel(c, 5, 82), rgb(page_colour::background));
    EXPECT_EQ(pixel(c, 104, 82), (std::array<std::uint8_t, 3>{253, 253, 253}));
    EXPECT_NE(ink_columns(c, 102, 109, page_colour::legend_text).first, UINT64_MAX);
}

TEST(FieldPanel, PanelsPartlyOffTheCanvasAreCut) {
    // With (39, -60), every map row lies above the canvas and top is under 28, so no name strip is
    // drawn; of the bar only column 0 falls on the canvas, at column 39. With (-50, -10), panel
    // columns 50..59 land on canvas columns 0..9.
    const struct { std::int32_t left, top; } placements[] = {{-50, -10}, {30, 30}, {-5, 35}, {39, -60}};
    for (const auto& p : placements) {
        RasterCanvas c = new_page(40, 40, 0).value();
        paint_field_panel(c, std::vector<double>{1, 2, 3, 4}, 2, 2, p.left, p.top, 60, 60, ProductKind::updraft, "w");
        // Each placement must paint to the end without changing the size of the canvas buffer.
        EXPECT_EQ(c.bytes.size(), 40u * 40 * 3);
    }
}

}  // namespace
