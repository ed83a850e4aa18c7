/*
 * Paints one field plane as a framed panel on a raster canvas. The legend range is worked out
 * first, and that one range colours both the map and the colour bar, so a map colour matches the
 * same value in the bar. The map is then sampled row by row through a sampling plan and coloured
 * with the kind's scale. The frame, the name strip, the bar and the two range labels are drawn
 * last, all placed from the panel's left and top in canvas coordinates.
 */
#include "field_panel/field_panel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "colour_scale/colour_scale.h"
#include "field_sampling/field_sampling.h"
#include "field_sampling/finite_range.h"
#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"

namespace {

// Pixels off the canvas are not written; the panel's rows are sampled once each, and only
// those that lie on the canvas.
void paint_map(RasterCanvas& canvas, std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
               std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, ProductKind kind,
               LegendRange range) {
    if (width <= 0 || height <= 0) return;
    const PanelSampling sampling =
        plan_panel_sampling(nx, ny, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    std::vector<double> samples(static_cast<std::size_t>(width));
    const std::int64_t canvas_width = static_cast<std::int64_t>(canvas.width);
    // Panel columns off either side of the canvas are cut. With left -50, width 60 and a canvas 40
    // wide, panel columns 50..59 land on canvas columns 0..9.
    const std::int64_t first_column = std::max<std::int64_t>(0, -std::int64_t{left});
    const std::int64_t end_column = std::min<std::int64_t>(width, canvas_width - left);
    for (std::int32_t r = 0; r < height; ++r) {
        const std::int64_t y = std::int64_t{top} + r;
        if (y < 0 || y >= static_cast<std::int64_t>(canvas.height) || first_column >= end_column) continue;
        // The whole panel row is sampled, because the plan holds one entry per panel column; only
        // the span that lies on the canvas is then coloured.
        sample_panel_row(sampling, plane, static_cast<std::uint64_t>(r), samples);
        std::uint8_t* const row_start =
            canvas.bytes.data() +
            (static_cast<std::uint64_t>(y) * canvas.width + static_cast<std::uint64_t>(left + first_column)) * 3;
        const std::span<const double> on_canvas(samples.data() + first_column,
                                                static_cast<std::size_t>(end_column - first_column));
        scale_colours(kind, on_canvas, range.lo, range.hi, row_start);
    }
}

// Each column of the bar shows the scale at its share of the legend range.
void paint_colour_bar(RasterCanvas& canvas, std::int32_t left, std::int32_t bar_top, std::int32_t width,
                      ProductKind kind, LegendRange range) {
    // The first column takes lo and the last takes hi. For width 100, column i shows lo + i (hi -
    // lo) / 99.
    const double steps = static_cast<double>(width) - 1;
    for (std::int32_t i = 0; i < width; ++i) {
        const double v = range.lo + static_cast<double>(i) * (range.hi - range.lo) / steps;
        fill_rect(canvas, left + i, bar_top, 1, 14, scale_colour(kind, v, range.lo, range.hi));
    }
}

}  // namespace

std::string two_decimal_text(double value) {
    // The widest finite binary64 has 309 integral digits.
    std::array<char, 400> text;
    const std::to_chars_result written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 2);
    // to_chars writes no terminator, so the string ends at written.ptr.
    return std::string(text.data(), written.ptr);
}

LegendRange legend_range(std::span<const double> plane, ProductKind kind) {
    if (kind != ProductKind::scalar) {
        const ProductKindRow& row = product_kind_row(kind);
        return {row.legend_lo, row.legend_hi};
    }
    const std::optional<FiniteRange> finite = finite_range(plane);
    LegendRange range = finite ? LegendRange{finite->min, finite->max} : LegendRange{0, 1};
    // The test is on the absolute width. A plane of all 7s gives 7..7, which becomes 6.5..7.5.
    if (std::fabs(range.hi - range.lo) < 0x1p-52) range = {range.lo - 0.5, range.hi + 0.5};
    return range;
}

void paint_field_panel(RasterCanvas& canvas, std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
                       std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, ProductKind kind,
                       std::string_view name) {
    const LegendRange range = legend_range(plane, kind);
    paint_map(canvas, plane, nx, ny, left, top, width, height, kind, range);
    // The outline is drawn after the map, so it covers the panel's edge pixels.
    draw_rect_outline(canvas, left, top, width, height, page_colour::rect_outline);
    // The 28-row name strip above the panel is drawn only when it fits wholly at or below canvas
    // row 0.
    if (top >= 28) {
        fill_rect(canvas, left, top - 28, width, 28, page_colour::panel_name_strip);
        draw_text(canvas, left + 8, top - 22, name, 2, page_colour::panel_name, page_font);
    }
    const std::int32_t below = top + height;
    // The bar is 14 rows high and starts 12 rows below the panel; the labels sit 32 rows below.
    paint_colour_bar(canvas, left, below + 12, width, kind, range);
    draw_text(canvas, left, below + 32, two_decimal_text(range.lo), 1, page_colour::legend_text, page_font);
    const std::string right = two_decimal_text(range.hi) + " " + std::string(product_kind_row(kind).unit);
    // The right label ends at the panel's right edge, at 6 columns per character, or starts at the
    // panel's left when it is wider than the panel. For example, "0.00 PA" on a panel 200 wide
    // starts 158 columns in.
    const std::int64_t right_x = std::max<std::int64_t>(0, std::int64_t{width} - 6 * std::int64_t(right.size()));
    draw_text(canvas, static_cast<std::int32_t>(left + right_x), below + 32, right, 1, page_colour::legend_text,
              page_font);
}
