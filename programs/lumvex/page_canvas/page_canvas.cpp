/*
 * Makes a page canvas in the background colour and paints the header band over its top rows.
 */
#include "page_canvas/page_canvas.h"

#include <algorithm>

Result<RasterCanvas> new_page(std::uint64_t width, std::uint64_t height, std::uint64_t band_rows) {
    Result<RasterCanvas> page = new_raster_canvas(width, height, page_colour::background);
    if (!page) return fail("product page " + page.error());
    // fill_rect takes int32 sizes, so larger values are clamped to INT32_MAX instead of wrapping.
    const auto clamp = [](std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); };
    fill_rect(*page, 0, 0, clamp(width), clamp(band_rows), page_colour::header_band);
    return page;
}
