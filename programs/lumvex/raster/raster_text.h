#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lumvex_cli/lumvex_options.h"
#include "raster/raster_canvas.h"

// Text in the 5 x 7 bitmap font, its top-left corner at (x, y), each font pixel a square of
// scale x scale. Lower-case ASCII letters are drawn as capitals, characters without a glyph
// as a question mark; every glyph advances 6 x scale. Pixels off the canvas are skipped, so
// text past an edge is cut there. n characters cover 6 * n * scale - scale columns.
void draw_text(RasterCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale,
               Rgb colour);

// "T+{seconds} S" with the valid time in its shortest positional form (a zero of either sign
// reads T+0 S), or "RECORD {record}" without one.
std::string page_time_text(const LumvexOptions& options, std::uint64_t selected_record);

// The subtitle of the single-field and supercell pages: the fixed initialization text at
// valid time zero, else "T+{seconds} S" or "RECORD {record}", after "{label} | " when a
// label was given.
std::string page_subtitle(const LumvexOptions& options, std::uint64_t selected_record);
