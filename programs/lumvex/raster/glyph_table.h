#pragma once

#include <array>
#include <cstdint>

// The 5 x 7 bitmap font of lumvex's pages: glyphs for the code points 32 to 124, kept as
// seven row tables (top row first) indexed by code point - 32. Of a row byte the low five
// bits are the columns, bit 4 the leftmost. Positions without a glyph of their own (lower
// case, most punctuation) hold the question mark.
struct GlyphTable {
    static constexpr char32_t first_code_point = 32;
    static constexpr std::size_t glyph_count = 93;
    std::array<std::array<std::uint8_t, glyph_count>, 7> rows;
};

extern const GlyphTable glyph_table;

// The question mark, drawn for every code point outside the table.
inline constexpr std::array<std::uint8_t, 7> fallback_glyph_rows{31, 17, 2, 4, 0, 4, 0};
