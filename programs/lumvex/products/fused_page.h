#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "colour_scale/colour_scale.h"
#include "lumvex_cli/lumvex_options.h"
#include "products/storm_diagnostic_page.h"
#include "raster/raster_canvas.h"

// The fixed physical channels of a fused page: every pixel mixes them by the reflectivity,
// updraft and vorticity at that point, with no per-frame normalization.
struct FusionChannels {
    double reflectivity_span_dbz;  // r = (dBZ + 10) / span
    double updraft_span_m_s;       // u = w / span
    double vorticity_scale_per_s;  // p = zeta / scale, n = -zeta / scale
    std::array<RampPoint, 4> base_ramp;
    Rgb updraft_tint, anticyclonic_tint, cyclonic_tint;
    std::uint64_t canvas_width, canvas_height;
    std::string_view title;
    std::string_view evolved_classification;
    void (*draw_legend)(RasterCanvas& canvas);
};

extern const FusionChannels vortex_composite_channels;
extern const FusionChannels storm_fusion_channels;

// The colour of one fused pixel from its three samples: grey when any is absent or not
// finite; else the base ramp at r, then tinted by u, by n and by p in turn.
Rgb fused_pixel_colour(std::optional<double> reflectivity, std::optional<double> updraft,
                       std::optional<double> vorticity, const FusionChannels& channels);

// The vortex-composite and storm-fusion pages: title, time and state classification in the
// header band, one 900 x 900 fused map, and the legend of the channels.
Result<RasterCanvas> paint_vortex_composite(const LumvexOptions& options, const StormPlanes& planes,
                                            std::uint64_t selected_record);
Result<RasterCanvas> paint_storm_fusion(const LumvexOptions& options, const StormPlanes& planes,
                                        std::uint64_t selected_record);
