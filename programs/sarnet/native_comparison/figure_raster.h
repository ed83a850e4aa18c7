#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The comparison figure's page: one RGB8 raster painted by direct pixel writes, a 5 x 7
// bitmap font and panel frames, saved as an uncompressed PNG, so the same page always
// gives the same bytes.

struct FigureColour {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const FigureColour&, const FigureColour&) = default;
};

inline constexpr std::int32_t figure_width = 1200;
inline constexpr std::int32_t figure_height = 860;

// Rows top to bottom, 3 bytes (R, G, B) a pixel, nothing between rows.
struct FigureCanvas {
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(std::size_t{3} * figure_width * figure_height);
};

// Pixels outside the canvas are skipped.
void set_figure_pixel(FigureCanvas& canvas, std::int32_t x, std::int32_t y, FigureColour colour);
FigureColour figure_pixel(const FigureCanvas& canvas, std::int32_t x, std::int32_t y);
// Every pixel from (x0, y0) to (x1, y1) inclusive that lies on the canvas.
void fill_figure_rect(FigureCanvas& canvas, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                      FigureColour colour);

// Glyphs of the code points 32 to 90 (blank to Z), 5 columns by 7 rows: row r of the glyph
// for code point c is rows[r][c - 32], bit 4 the leftmost column.
struct FigureGlyphTable {
    std::array<std::array<std::uint8_t, 59>, 7> rows{};
};
extern const FigureGlyphTable figure_glyph_table;
// A question mark with a flat top: what any character outside the table draws.
inline constexpr std::array<std::uint8_t, 7> figure_fallback_glyph = {0x1F, 0x01, 0x02, 0x04, 0x00, 0x04, 0x00};

// Draws from the top-left corner (x, y), each glyph cell scale x scale pixels and 6 x scale
// apart; a to z draw as A to Z. No wrapping; pixels off the canvas are skipped.
void draw_figure_text(FigureCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale,
                      FigureColour colour);

// A 482-pixel square outline from (x0, 125) to (x0 + 481, 606) in the dark text colour.
void draw_panel_frame(FigureCanvas& canvas, std::int32_t x0);

// The PNG file of the canvas, without text chunks.
std::string encode_figure_png(const FigureCanvas& canvas);
