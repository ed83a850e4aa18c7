#pragma once

#include <cstdint>

#include "base/result.h"
#include "raster/raster_canvas.h"

// One RGB8 page of lumvex, painted by the product pages and encoded as PNG unchanged.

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
