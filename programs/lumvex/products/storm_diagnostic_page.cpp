/*
 * Paints the three-field storm page: a header-banded canvas with a fixed title and the shared
 * subtitle, then the reflectivity, updraft and vorticity planes as three equal panels in one row.
 * Each panel is drawn with its own product kind, so each keeps that product's scale and legend.
 */
#include "products/storm_diagnostic_page.h"

#include "field_panel/field_panel.h"
#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"
#include "products/page_titles.h"

Result<RasterCanvas> paint_storm_diagnostic(const LumvexOptions& options, const StormPlanes& planes,
                                            std::uint64_t selected_record) {
    Result<RasterCanvas> page = new_page(1620, 700, 92);
    if (!page) return fail(page.error());
    RasterCanvas& canvas = *page;
    draw_text(canvas, 32, 20, "KZ3 THREE-FIELD STORM DIAGNOSTICS", 4, page_colour::title, page_font);
    draw_text(canvas, 34, 66, page_subtitle(options, selected_record), 2, page_colour::subtitle, page_font);
    const std::uint64_t nx = options.nx, ny = options.ny;
    // Panels start at x 35, 560 and 1085: each is 500 wide with a 25-pixel gap, so the last ends
    // at 1585 and leaves 35 columns of the 1620-wide page, as on the left. All three rows end at
    // 638, inside the 700-row page.
    paint_field_panel(canvas, planes.reflectivity, nx, ny, 35, 138, 500, 500, ProductKind::reflectivity,
                      "COMPOSITE REFLECTIVITY");
    paint_field_panel(canvas, planes.updraft, nx, ny, 560, 138, 500, 500, ProductKind::updraft, "MAXIMUM UPDRAFT");
    paint_field_panel(canvas, planes.vorticity, nx, ny, 1085, 138, 500, 500, ProductKind::vorticity,
                      "LOW-LEVEL VERTICAL VORTICITY");
    return page;
}
