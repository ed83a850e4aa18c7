/*
 * Draws text one code point at a time. Lower-case ASCII is shifted to capitals, and the code point
 * picks a glyph from the font or its fallback. Each lit bit becomes a scale by scale square
 * painted through fill_rect.
 */
#include "raster/raster_text.h"

#include "base/utf8.h"

namespace {

void draw_glyph(RasterCanvas& canvas, std::int64_t x, std::int64_t y, const GlyphRows& rows, std::int32_t scale,
                Rgb colour) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int k = 0; k < 5; ++k) {
            // Column k reads bit 4 - k, so k = 0 is the leftmost column.
            if ((rows[r] >> (4 - k) & 1) == 0) continue;
            const std::int64_t left = x + std::int64_t{k} * scale;
            const std::int64_t top = y + static_cast<std::int64_t>(r) * scale;
            // Squares wholly off the canvas are dropped here, so the 32-bit fill never sees a
            // coordinate a long text pushed past its range.
            if (left >= static_cast<std::int64_t>(canvas.width) || top >= static_cast<std::int64_t>(canvas.height) ||
                left + scale <= 0 || top + scale <= 0) {
                continue;
            }
            fill_rect(canvas, static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), scale, scale, colour);
        }
    }
}

}  // namespace

void draw_text(RasterCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale,
               Rgb colour, const GlyphTable& font) {
    if (scale <= 0) return;
    std::int64_t pen_x = x;
    for_each_code_point_lossy(text, [&](char32_t cp, std::string_view) {
        if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        // The first test keeps the unsigned subtraction from wrapping for code points below the
        // table, such as a tab.
        const bool in_table = cp >= font.first_code_point && cp - font.first_code_point < font.glyphs.size();
        draw_glyph(canvas, pen_x, y, in_table ? font.glyphs[cp - font.first_code_point] : font.fallback, scale, colour);
        // The pen is 64-bit, so a long text keeps advancing past the 32-bit range; draw_glyph then
        // drops those squares before they reach fill_rect.
        pen_x += std::int64_t{6} * scale;
    });
}
