#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "raster/raster_canvas.h"

// Text in a 5 x 7 bitmap font. Each program keeps its own font as data; the drawing is this
// one function.

// One glyph, top row first; of a row byte the low five bits are the columns, bit 4 the
// leftmost.
using GlyphRows = std::array<std::uint8_t, 7>;

// Glyphs for the code points from `first_code_point` on, one a position; every code point
// outside them draws the fallback.
struct GlyphTable {
    char32_t first_code_point = 0;
    std::span<const GlyphRows> glyphs;
    GlyphRows fallback{};
};

// Text with its top-left corner at (x, y), each font pixel a square of scale x scale, every
// glyph advancing 6 x scale, so n characters cover 6 * n * scale - scale columns. Lower-case
// ASCII letters are drawn as capitals; bytes that are not UTF-8 read as U+FFFD, one glyph a
// code point. Pixels off the canvas are skipped, so text past an edge is cut there.
void draw_text(RasterCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale,
               Rgb colour, const GlyphTable& font);

// A glyph a font draws as its own.
struct DrawnGlyph {
    char32_t code_point;
    GlyphRows rows;
};

// A font's positions for `count` code points from `first`: the drawn glyphs, and the fallback
// wherever none is drawn. For the fonts' constant tables.
template <std::size_t count>
constexpr std::array<GlyphRows, count> glyph_positions(char32_t first, const GlyphRows& fallback,
                                                       std::span<const DrawnGlyph> drawn) {
    std::array<GlyphRows, count> positions{};
    positions.fill(fallback);
    for (const DrawnGlyph& glyph : drawn)
        positions.at(glyph.code_point - first) = glyph.rows;
    return positions;
}
