#pragma once

#include "raster/raster_text.h"

// The 5 x 7 bitmap font of lumvex's pages: glyphs for the code points 32 to 124. Positions
// without a glyph of their own (lower case, most punctuation) and every code point outside
// the table draw the question mark.
extern const GlyphTable page_font;
