#pragma once

#include <cstdint>
#include <vector>

#include "base/large_bytes.h"
#include "base/result.h"

// An RGB8 raster: rows top to bottom, 3 bytes (R, G, B) a pixel and nothing between rows;
// pixel (x, y) at byte (y * width + x) * 3, so the PNG encoder takes the bytes unchanged.
// Rasters are megabytes, painted whole before they are read: large-buffer memory.
using RasterBytes = std::vector<std::uint8_t, LargeBytesAllocator<std::uint8_t>>;

struct RasterCanvas {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    RasterBytes bytes;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A canvas of every pixel the colour, or "needs a {N}-byte buffer, which this host did not
// give back" (N saturating at 2^64 - 1) for the caller to name.
Result<RasterCanvas> new_raster_canvas(std::uint64_t width, std::uint64_t height, Rgb colour);

// The colour of one pixel on the canvas.
Rgb raster_pixel(const RasterCanvas& canvas, std::uint64_t x, std::uint64_t y);

// Every pixel of the rectangle that lies on the canvas takes the colour; coordinates are
// signed so that a rectangle may start off the canvas, and 32-bit so that no sum overflows.
void fill_rect(RasterCanvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
               Rgb colour);

// A one-pixel outline: top row, left and right columns, bottom row of the rectangle from
// (left, top) to (left + width - 1, top + height - 1).
void draw_rect_outline(RasterCanvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
                       std::int32_t height, Rgb colour);
