#include "field_panel/field_panel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "colour_scale/colour_scale.h"
#include "field_sampling/field_sampling.h"
#include "field_sampling/finite_range.h"
#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"

namespace {

void put_pixel(RasterCanvas& canvas, std::int64_t x, std::int64_t y, Rgb colour) {
    if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(canvas.width) ||
        y >= static_cast<std::int64_t>(canvas.height)) {
        return;
    }
    std::uint8_t* px = canvas.bytes.data() + (static_cast<std::uint64_t>(y) * canvas.width + x) * 3;
    px[0] = colour.r;
    px[1] = colour.g;
    px[2] = colour.b;
}

void paint_map(RasterCanvas& canvas, std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
               std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, ProductKind kind,
               LegendRange range) {
    for (std::int32_t r = 0; r < height; ++r) {
        const std::int64_t y = std::int64_t{top} + r;
        if (y < 0 || y >= static_cast<std::int64_t>(canvas.height)) continue;
        for (std::int32_t c = 0; c < width; ++c) {
            const std::optional<double> s = sample_bilinear_2x2(plane, nx, ny, c, r, width, height);
            const Rgb colour =
                s && std::isfinite(*s) ? scale_colour(kind, *s, range.lo, range.hi) : page_colour::missing_sample;
            put_pixel(canvas, std::int64_t{left} + c, y, colour);
        }
    }
}

// Each column of the bar shows the scale at its share of the legend range.
void paint_colour_bar(RasterCanvas& canvas, std::int32_t left, std::int32_t bar_top, std::int32_t width,
                      ProductKind kind, LegendRange range) {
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
    return std::string(text.data(), written.ptr);
}

LegendRange legend_range(std::span<const double> plane, ProductKind kind) {
    if (kind != ProductKind::scalar) {
        const ProductKindRow& row = product_kind_row(kind);
        return {row.legend_lo, row.legend_hi};
    }
    const std::optional<FiniteRange> finite = finite_range(plane);
    LegendRange range = finite ? LegendRange{finite->min, finite->max} : LegendRange{0, 1};
    if (std::fabs(range.hi - range.lo) < 0x1p-52) range = {range.lo - 0.5, range.hi + 0.5};
    return range;
}

void paint_field_panel(RasterCanvas& canvas, std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
                       std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, ProductKind kind,
                       std::string_view name) {
    const LegendRange range = legend_range(plane, kind);
    paint_map(canvas, plane, nx, ny, left, top, width, height, kind, range);
    draw_rect_outline(canvas, left, top, width, height, page_colour::rect_outline);
    if (top >= 28) {
        fill_rect(canvas, left, top - 28, width, 28, page_colour::panel_name_strip);
        draw_text(canvas, left + 8, top - 22, name, 2, page_colour::panel_name, page_font);
    }
    const std::int32_t below = top + height;
    paint_colour_bar(canvas, left, below + 12, width, kind, range);
    draw_text(canvas, left, below + 32, two_decimal_text(range.lo), 1, page_colour::legend_text, page_font);
    const std::string right = two_decimal_text(range.hi) + " " + std::string(product_kind_row(kind).unit);
    const std::int64_t right_x = std::max<std::int64_t>(0, std::int64_t{width} - 6 * std::int64_t(right.size()));
    draw_text(canvas, static_cast<std::int32_t>(left + right_x), below + 32, right, 1, page_colour::legend_text,
              page_font);
}
