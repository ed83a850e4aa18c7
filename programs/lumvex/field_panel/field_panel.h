#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "product_kind/product_kind.h"
#include "raster/raster_canvas.h"

// One field plane as a framed map panel: every pixel a 2 x 2 supersampled bilinear sample
// coloured by the kind's scale, the field's name in a strip above, a colour bar with the
// legend range below. The plane holds ny x nx values, y slowest, row 0 of the map north.
void paint_field_panel(RasterCanvas& canvas, std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
                       std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, ProductKind kind,
                       std::string_view name);

struct LegendRange {
    double lo, hi;
};

// The kind's fixed range; for the scalar kind the extent of the plane's finite values (0..1
// without any), widened by half a unit each way when it is narrower than 2^-52.
LegendRange legend_range(std::span<const double> plane, ProductKind kind);

// A range label: exactly two decimals, the exact binary value rounded to nearest, ties to
// even; a negative value keeps its sign when it rounds to zero (-0.001 reads -0.00).
std::string two_decimal_text(double value);
