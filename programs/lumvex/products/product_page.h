#pragma once

#include <span>
#include <vector>

#include "history_input/field_volume.h"
#include "lumvex_cli/lumvex_options.h"
#include "raster/raster_canvas.h"

// The storm product stage: one page painted from the selected record's fields.

// The painted page and the planes it shows (one for single-field products; reflectivity
// column maximum, updraft column maximum and vorticity at --level for the three-field
// ones), whose finite ranges the image's texts report.
struct ProductPage {
    RasterCanvas canvas;
    std::vector<std::vector<double>> displayed_planes;
};

// The levels options.product draws of each of options.fields, in order: every level of a
// field it reduces to the column maximum, --level alone of the others. A reader need give
// the page no other plane.
std::vector<LevelRun> drawn_levels(const LumvexOptions& options);

// Paints options.product from the volumes, which follow options.fields in order: each holds
// the field's nz x ny x nx values or, for a field drawn at --level, that level's ny x nx
// alone (drawn_levels). The command line and the record selection have checked the field
// count, the volume sizes and --level < nz; the painting fails only when the host does not
// give the page's memory.
Result<ProductPage> paint_product_page(const LumvexOptions& options, std::span<const FieldVolume> volumes,
                                       std::uint64_t selected_record);
