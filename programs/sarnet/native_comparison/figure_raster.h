#pragma once

#include <cstdint>
#include <string>

#include "raster/raster_canvas.h"
#include "raster/raster_text.h"

// The comparison figure's page: one RGB8 raster of a fixed size in the figure's own 5 x 7
// font, saved as an uncompressed PNG, so the same page always gives the same bytes.

inline constexpr std::int32_t figure_width = 1200;
inline constexpr std::int32_t figure_height = 860;

// A figure-sized canvas of the colour. The figure is small and of a fixed size, so a host
// that cannot give its memory ends the run as the state's own buffers do (std::bad_alloc).
RasterCanvas new_figure_canvas(Rgb colour);

// Glyphs of the code points 32 to 90 (blank to Z). The punctuation it does not draw, and
// every code point outside it, draws a question mark with a flat top.
extern const GlyphTable figure_font;

// The PNG file of the canvas, without text chunks.
std::string encode_figure_png(const RasterCanvas& canvas);
