/*
 * Builds RGB8 canvases and paints them. Creation reserves the byte buffer, then covers every pixel
 * through fill_rect. fill_rect clips each rectangle to the canvas in 64-bit arithmetic.
 * draw_rect_outline is four one-pixel fill_rect calls, and raster_pixel reads the three bytes of
 * one pixel back.
 */
#include "raster/raster_canvas.h"

#include <algorithm>

Result<RasterCanvas> new_raster_canvas(std::uint64_t width, std::uint64_t height, Rgb colour) {
    // The byte count saturates instead of wrapping. For example, 2^24 by 2^24 asks for
    // 844424930131968 bytes, and a width of UINT64_MAX with height 2 reports 18446744073709551615,
    // so the refusal states a size no host can supply.
    const std::uint64_t nbytes = saturating_nbytes(saturating_nbytes(width, height), 3);
    RasterCanvas canvas{width, height, {}};
    if (!try_reserve(canvas.bytes, nbytes)) return fail(ungiven_buffer_text(nbytes));
    canvas.bytes.resize(static_cast<std::size_t>(nbytes));
    // Canvases are a few thousand pixels across at most; the fill clips to the canvas anyway.
    const auto clamp = [](std::uint64_t v) { return static_cast<std::int32_t>(std::min<std::uint64_t>(v, INT32_MAX)); };
    fill_rect(canvas, 0, 0, clamp(width), clamp(height), colour);
    return canvas;
}

Rgb raster_pixel(const RasterCanvas& canvas, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* px = canvas.bytes.data() + (y * canvas.width + x) * 3;
    return {px[0], px[1], px[2]};
}

void fill_rect(RasterCanvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
               Rgb colour) {
    if (width <= 0 || height <= 0) return;
    const auto canvas_w = static_cast<std::int64_t>(canvas.width);
    const auto canvas_h = static_cast<std::int64_t>(canvas.height);
    const std::int64_t x0 = std::max<std::int64_t>(left, 0);
    const std::int64_t y0 = std::max<std::int64_t>(top, 0);
    // Example on a 6 by 4 canvas: left -3, top 2, width 5, height 9 gives x from 0 up to 2 and y
    // from 2 up to 4, so two columns of the last two rows are painted.
    const std::int64_t x1 = std::min(canvas_w, std::int64_t{left} + width);
    const std::int64_t y1 = std::min(canvas_h, std::int64_t{top} + height);
    for (std::int64_t y = y0; y < y1; ++y) {
        std::uint8_t* px = canvas.bytes.data() + static_cast<std::size_t>((y * canvas_w + x0) * 3);
        for (std::int64_t x = x0; x < x1; ++x, px += 3) {
            px[0] = colour.r;
            px[1] = colour.g;
            px[2] = colour.b;
        }
    }
}

void draw_rect_outline(RasterCanvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
                       std::int32_t height, Rgb colour) {
    if (width <= 0 || height <= 0) return;
    fill_rect(canvas, left, top, width, 1, colour);
    fill_rect(canvas, left, top, 1, height, colour);
    // Far edges are computed wide: left + width - 1 can pass INT32_MAX only off the canvas.
    const auto far = [](std::int32_t start, std::int32_t length) {
        return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{start} + length - 1, INT32_MAX));
    };
    // With a width of 1 the right column lands on the left one; with width INT32_MAX the far edge
    // clamps to INT32_MAX and is clipped away entirely.
    fill_rect(canvas, far(left, width), top, 1, height, colour);
    fill_rect(canvas, left, far(top, height), width, 1, colour);
}
