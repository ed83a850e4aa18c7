/*
 * Draws text on a raster canvas in the 5 x 7 font and builds the time and subtitle strings of the
 * pages. draw_text decodes the text, folds ASCII lower case, steps a 64-bit pen and hands each
 * glyph to draw_glyph, which turns each set bit into a scale-sized square through fill_rect.
 */
#include "raster/raster_text.h"

#include "base/utf8.h"
#include "float_text/float_text.h"
#include "raster/glyph_table.h"

namespace {

void draw_glyph(RasterCanvas& canvas, std::int64_t x, std::int64_t y, char32_t code_point, std::int32_t scale,
                Rgb colour) {
    // Code points 32 to 124 have a table entry; any other, including a decoded bad byte, uses the
    // fallback rows, and index 0 is then never read.
    const bool in_table = code_point >= GlyphTable::first_code_point &&
                          code_point < GlyphTable::first_code_point + GlyphTable::glyph_count;
    const std::size_t index = in_table ? code_point - GlyphTable::first_code_point : 0;
    for (std::size_t r = 0; r < 7; ++r) {
        const std::uint8_t row = in_table ? glyph_table.rows[r][index] : fallback_glyph_rows[r];
        for (int k = 0; k < 5; ++k) {
            // Shifting by 4 - k tests bit 4 first, so k 0 is the leftmost column. A clear bit
            // leaves its pixels untouched, so glyphs draw over whatever is already there.
            if ((row >> (4 - k) & 1) == 0) continue;
            // 64-bit positions keep k * scale and r * scale, added to a far-off pen, from
            // overflowing.
            const std::int64_t left = x + std::int64_t{k} * scale;
            const std::int64_t top = y + static_cast<std::int64_t>(r) * scale;
            // Squares wholly off the page are dropped here, so the 32-bit fill never sees a
            // coordinate a long text pushed past its range.
            if (left >= static_cast<std::int64_t>(canvas.width) || top >= static_cast<std::int64_t>(canvas.height) ||
                left + scale <= 0 || top + scale <= 0) {
                continue;
            }
            // A square that only partly overlaps the page is clipped by fill_rect itself.
            fill_rect(canvas, static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), scale, scale, colour);
        }
    }
}

}  // namespace

void draw_text(RasterCanvas& canvas, std::int32_t x, std::int32_t y, std::string_view text, std::int32_t scale,
               Rgb colour) {
    // A zero or negative scale draws nothing.
    if (scale <= 0) return;
    std::int64_t pen_x = x;
    for_each_code_point_lossy(text, [&](char32_t cp, std::string_view) {
        if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        draw_glyph(canvas, pen_x, y, cp, scale, colour);
        // The pen advances even for glyphs dropped off the page, so any visible part lands where
        // it would on a larger page.
        pen_x += std::int64_t{6} * scale;
    });
}

std::string page_time_text(const LumvexOptions& options, std::uint64_t selected_record) {
    if (!options.valid_seconds) return "RECORD " + std::to_string(selected_record);
    // -0 is accepted on the command line and means the same instant as 0.
    if (*options.valid_seconds == 0) return "T+0 S";
    return "T+" + format_f64_positional(*options.valid_seconds) + " S";
}

std::string page_subtitle(const LumvexOptions& options, std::uint64_t selected_record) {
    // This is checked before the label, so a zero valid time shows the fixed text with neither
    // label nor record. -0 compares equal to 0 here as well.
    if (options.valid_seconds && *options.valid_seconds == 0) {
        return "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST";
    }
    const std::string time = page_time_text(options, selected_record);
    if (options.label.empty()) return time;
    // The label keeps its case in the string; draw_text capitalizes it only when painting.
    return options.label + " | " + time;
}
