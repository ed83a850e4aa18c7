/*
 * Paints a single-field product page: a header-banded canvas, the product's title and the shared
 * subtitle in the band, then one panel of the plane. If the canvas cannot be allocated, the
 * allocation's refusal is returned instead.
 */
#include "products/single_field_page.h"

#include <string>

#include "field_panel/field_panel.h"
#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"
#include "products/page_titles.h"

Result<RasterCanvas> paint_single_field_page(const LumvexOptions& options, std::span<const double> plane,
                                             ProductKind kind, std::uint64_t selected_record) {
    Result<RasterCanvas> page = new_page(1020, 1100, 92);
    if (!page) return fail(page.error());
    RasterCanvas& canvas = *page;
    draw_text(canvas, 38, 22, "KZ3 " + std::string(product_kind_row(kind).title), 4, page_colour::title, page_font);
    draw_text(canvas, 40, 66, page_subtitle(options, selected_record), 2, page_colour::subtitle, page_font);
    // The 900-pixel panel starts at x 60, leaving 60 columns on each side of the 1020-wide page.
    // It takes its name from the first field, and fields.at(0) throws std::out_of_range when no
    // field was given.
    paint_field_panel(canvas, plane, options.nx, options.ny, 60, 142, 900, 900, kind, options.fields.at(0));
    return page;
}
