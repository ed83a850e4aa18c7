#pragma once

#include <cstdint>
#include <vector>

#include "base/large_bytes.h"
#include "base/result.h"

// One RGB8 page of lumvex: rows top to bottom, 3 bytes (R, G, B) a pixel; pixel (x, y) at
// byte (y * width + x) * 3. Painted by the product pages, encoded as PNG unchanged.
// Pages are megabytes, painted whole before they are read: large-buffer memory.
using RasterBytes = std::vector<std::uint8_t, LargeBytesAllocator<std::uint8_t>>;

struct RasterCanvas {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    RasterBytes bytes;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// The colours every page shares.
namespace page_colour {
inline constexpr Rgb background{9, 13, 23};
inline constexpr Rgb header_band{17, 25, 42};
inline constexpr Rgb title{245, 247, 251};
inline constexpr Rgb subtitle{143, 205, 255};  // also the reconstruction note
inline constexpr Rgb classification{252, 190, 92};
inline constexpr Rgb legend_text{210, 217, 229};
inline constexpr Rgb rect_outline{200, 210, 226};
inline constexpr Rgb panel_name_strip{16, 22, 36};
inline constexpr Rgb panel_name{236, 240, 247};
inline constexpr Rgb missing_sample{90, 90, 90};
}  // namespace page_colour

// A page of the background colour whose top `band_rows` rows are the header band (92 on
// single-field and supercell pages, 128 on fused pages). A host that does not give the
// page's memory gets "product page needs a {N}-byte buffer, which this host did not give
// back".
Result<RasterCanvas> new_page(std::uint64_t width, std::uint64_t height, std::uint64_t band_rows);

// Every pixel of the rectangle that lies on the canvas takes the colour; coordinates are
// signed so that a rectangle may start off the page, and 32-bit so that no sum overflows.
void fill_rect(RasterCanvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
               Rgb colour);

// The one-pixel outline in the outline colour: top row, left and right columns, bottom row
// of the rectangle from (left, top) to (left + width - 1, top + height - 1).
void draw_rect_outline(RasterCanvas& canvas, std::int32_t left, std::int32_t top, std::int32_t width,
                       std::int32_t height);
