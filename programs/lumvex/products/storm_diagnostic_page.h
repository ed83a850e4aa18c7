#pragma once

#include <cstdint>
#include <vector>

#include "lumvex_cli/lumvex_options.h"
#include "raster/raster_canvas.h"

// The displayed planes of the three-field products, each ny x nx: the column maxima of
// reflectivity and vertical velocity, and vertical vorticity at --level.
struct StormPlanes {
    std::vector<double> reflectivity, updraft, vorticity;
};

// The supercell page: 1620 x 700, the three planes side by side as 500 x 500 panels with the
// scales and legends of the composite reflectivity, maximum updraft and vorticity products.
Result<RasterCanvas> paint_storm_diagnostic(const LumvexOptions& options, const StormPlanes& planes,
                                            std::uint64_t selected_record);
