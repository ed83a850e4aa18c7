/*
 * Paints the two three-field pages, vortex composite and storm fusion. They differ only in the
 * FusionChannels table handed to one shared painter. The painter makes a page with a 128-row band
 * and writes the title, the label and time line, and a classification line. It then fills a 900 x
 * 900 map at (60, 146) by sampling the reflectivity, updraft and vorticity planes row by row and
 * colouring each pixel with fused_pixel_colour. Last it draws the outline and the table's own
 * legend.
 */
#include "products/fused_page.h"

#include <cmath>
#include <string>
#include <vector>

#include "field_sampling/field_sampling.h"
#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"
#include "products/page_titles.h"

namespace {

double share(double x) {
    if (x < 0) return 0;
    if (x > 1) return 1;
    return x;
}

Rgb tinted(Rgb c, Rgb tint, double f) {
    return {mix_channel(c.r, tint.r, f), mix_channel(c.g, tint.g, f), mix_channel(c.b, tint.b, f)};
}

void paint_fused_map(RasterCanvas& canvas, const StormPlanes& planes, std::uint64_t nx, std::uint64_t ny,
                     const FusionChannels& channels) {
    // Maps the nx x ny grid onto 900 x 900 pixels. The three row buffers are reused for every row.
    const PanelSampling sampling = plan_panel_sampling(nx, ny, 900, 900);
    std::vector<double> reflectivity(900), updraft(900), vorticity(900);
    for (std::uint64_t r = 0; r < 900; ++r) {
        sample_panel_row(sampling, planes.reflectivity, r, reflectivity);
        sample_panel_row(sampling, planes.updraft, r, updraft);
        sample_panel_row(sampling, planes.vorticity, r, vorticity);
        // Map row r starts at page row 146 + r, column 60, three bytes per pixel. This needs a
        // page at least 960 wide and 1046 tall; both tables give 1020 x 1120 or more.
        std::uint8_t* px = canvas.bytes.data() + ((146 + r) * canvas.width + 60) * 3;
        for (std::uint64_t c = 0; c < 900; ++c, px += 3) {
            // An absent sample is NaN, which the colour turns grey as it does an absent one.
            const Rgb colour = fused_pixel_colour(reflectivity[c], updraft[c], vorticity[c], channels);
            px[0] = colour.r;
            px[1] = colour.g;
            px[2] = colour.b;
        }
    }
}

void draw_vortex_composite_legend(RasterCanvas& canvas) {
    draw_text(canvas, 60, 1063, "FIXED CHANNELS: REFL -10..50 DBZ | UPDRAFT 0..30 M/S | ZETA +/-0.025 1/S", 1,
              page_colour::legend_text, page_font);
    draw_text(canvas, 60, 1083, "BILINEAR 2X2 DISPLAY RECONSTRUCTION | SOURCE VALUES UNCHANGED", 1,
              page_colour::subtitle, page_font);
}

void draw_storm_fusion_legend(RasterCanvas& canvas) {
    // Each swatch repeats a colour from storm_fusion_channels: the ramp at 0.7, then the updraft,
    // cyclonic and anticyclonic tints.
    const struct {
        std::int32_t swatch_left;
        Rgb colour;
        std::int32_t label_x;
        std::string_view label;
    } swatches[] = {
        {60, {17, 190, 101}, 86, "REFLECTIVITY -10..35 DBZ"},
        {310, {0, 224, 235}, 336, "UPDRAFT 0..8 M/S"},
        {540, {157, 0, 31}, 566, "CYCLONIC 0..0.010 1/S"},
        {800, {19, 86, 202}, 826, "ANTI 0..0.010 1/S"},
    };
    for (const auto& s : swatches) {
        fill_rect(canvas, s.swatch_left, 1064, 18, 18, s.colour);
        draw_text(canvas, s.label_x, 1068, s.label, 1, page_colour::legend_text, page_font);
    }
    draw_text(canvas, 60, 1102, "FIXED PHYSICAL CHANNELS | NO PER-FRAME NORMALIZATION | SOURCE VALUES UNCHANGED", 1,
              page_colour::legend_text, page_font);
    draw_text(canvas, 60, 1122, "BILINEAR 2X2 DISPLAY RECONSTRUCTION | SINGLE CONTINUOUS CANVAS", 1,
              page_colour::subtitle, page_font);
}

}  // namespace

// The storm-fusion updraft share is w x 0.125; dividing by 8 gives the same binary64.
const FusionChannels vortex_composite_channels{
    60,
    30,
    0.025,
    {{{0, {13, 60, 55}}, {0.35, {25, 157, 111}}, {0.7, {153, 207, 78}}, {1.0, {240, 224, 58}}}},
    {38, 211, 230},
    {30, 60, 156},
    {177, 14, 43},
    1020,
    1120,
    "KZ3 VORTEX-FIELD COMPOSITE",
    "EVOLVED SNAPSHOT | FIELD COMPOSITE | NO TORNADO DETECTION",
    draw_vortex_composite_legend,
};

// Reflectivity spans -10..35 dBZ and updraft 0..8 m/s, and vorticity saturates at 0.010 1/s,
// matching the legend text. For example, 12.5 dBZ gives (12.5 + 10) / 45 = 0.5, which falls
// between the 0.35 and 0.7 ramp stops.
const FusionChannels storm_fusion_channels{
    45,
    8,
    0.01,
    {{{0, {0, 51, 31}}, {0.35, {0, 139, 69}}, {0.7, {17, 190, 101}}, {1.0, {137, 218, 105}}}},
    {0, 224, 235},
    {19, 86, 202},
    {157, 0, 31},
    1020,
    1160,
    "KZ3 STORM-FIELD FUSION",
    "EVOLVED SNAPSHOT | CONTINUOUS FIELD FUSION | NO TORNADO DETECTION",
    draw_storm_fusion_legend,
};

// Any absent or non-finite input gives the missing grey. Otherwise the reflectivity ramp colour is
// blended toward the updraft, anticyclonic and cyclonic tints in that order, so the cyclonic tint
// goes on last.
Rgb fused_pixel_colour(std::optional<double> reflectivity, std::optional<double> updraft,
                       std::optional<double> vorticity, const FusionChannels& channels) {
    if (!reflectivity || !updraft || !vorticity || !std::isfinite(*reflectivity) || !std::isfinite(*updraft) ||
        !std::isfinite(*vorticity)) {
        return page_colour::missing_sample;
    }
    // The shift by 10 puts -10 dBZ at share 0, and share clamps the result to 0..1. With the
    // vortex span of 60, 50 dBZ reaches 1.
    const double r = share((*reflectivity + 10) / channels.reflectivity_span_dbz);
    const double u = share(*updraft / channels.updraft_span_m_s);
    const double p = share(*vorticity / channels.vorticity_scale_per_s);
    // p and n come from one value with opposite signs, so at most one is above zero. For example,
    // -0.005 with a scale of 0.01 gives n = 0.5 and p = 0.
    const double n = share(-*vorticity / channels.vorticity_scale_per_s);
    Rgb colour = ramp_colour(channels.base_ramp, r);
    colour = tinted(colour, channels.updraft_tint, u);
    colour = tinted(colour, channels.anticyclonic_tint, n);
    return tinted(colour, channels.cyclonic_tint, p);
}

namespace {

Result<RasterCanvas> paint_fused_page(const LumvexOptions& options, const StormPlanes& planes,
                                      std::uint64_t selected_record, const FusionChannels& channels) {
    Result<RasterCanvas> page = new_page(channels.canvas_width, channels.canvas_height, 128);
    if (!page) return fail(page.error());
    RasterCanvas& canvas = *page;
    draw_text(canvas, 38, 18, channels.title, 4, page_colour::title, page_font);
    const std::string time = page_time_text(options, selected_record);
    // An empty label is replaced by the default text.
    draw_text(canvas, 40, 64, (options.label.empty() ? std::string("KZ3 REAL STATE") : options.label) + " | " + time, 2,
              page_colour::subtitle, page_font);
    // Only a valid time equal to zero, -0 included, selects the initialization line. A missing
    // --valid-seconds keeps the table's evolved text.
    const bool at_initialization = options.valid_seconds && *options.valid_seconds == 0;
    draw_text(canvas, 40, 92,
              at_initialization ? std::string_view("INITIALIZATION | NOT TORNADO | NOT FORECAST")
                                : channels.evolved_classification,
              2, page_colour::classification, page_font);
    paint_fused_map(canvas, planes, options.nx, options.ny, channels);
    // The outline is drawn after the map so that the map does not paint over it.
    draw_rect_outline(canvas, 60, 146, 900, 900, page_colour::rect_outline);
    channels.draw_legend(canvas);
    return page;
}

}  // namespace

Result<RasterCanvas> paint_vortex_composite(const LumvexOptions& options, const StormPlanes& planes,
                                            std::uint64_t selected_record) {
    return paint_fused_page(options, planes, selected_record, vortex_composite_channels);
}

Result<RasterCanvas> paint_storm_fusion(const LumvexOptions& options, const StormPlanes& planes,
                                        std::uint64_t selected_record) {
    return paint_fused_page(options, planes, selected_record, storm_fusion_channels);
}
