#pragma once

#include <cstdint>
#include <span>

#include "lumvex_cli/lumvex_options.h"
#include "product_kind/product_kind.h"
#include "raster/raster_canvas.h"

// The page of a single-field product: 1020 x 1100, title and subtitle in the header band,
// one 900 x 900 panel of the displayed plane named after the field.
Result<RasterCanvas> paint_single_field_page(const LumvexOptions& options, std::span<const double> plane,
                                             ProductKind kind, std::uint64_t selected_record);
