/*
 * Checks the page helper and the page font. The tests cover the band and background bytes of a new
 * page, the refusal for a page too large to allocate, chosen rows of the glyph table, and how text
 * is drawn. Text tests compare whole canvases, so one text must draw exactly as another.
 */
#include "page_canvas/page_canvas.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "page_canvas/page_font.h"

namespace {

constexpr Rgb ink{255, 0, 0};

RasterCanvas text_page(std::string_view text, std::int32_t x = 3, std::int32_t y = 4, std::int32_t scale = 2,
                       std::uint64_t width = 200, std::uint64_t height = 40) {
    // With no band the page is all background, so only the ink differs between two drawn texts.
    RasterCanvas c = new_page(width, height, 0).value();
    draw_text(c, x, y, text, scale, ink, page_font);
    return c;
}

TEST(PageCanvas, NewPageHasItsBand) {
    const RasterCanvas c = new_page(3, 5, 2).value();
    // 3 x 5 pixels at three bytes each gives 45 bytes; rows 0 and 1 are the band.
    ASSERT_EQ(c.bytes.size(), 45u);
    for (std::uint64_t y = 0; y < 5; ++y) {
        const Rgb want = y < 2 ? page_colour::header_band : page_colour::background;
        for (std::uint64_t x = 0; x < 3; ++x) {
            const std::uint8_t* px = &c.bytes[(y * 3 + x) * 3];
            EXPECT_EQ((std::array{px[0], px[1], px[2]}), (std::array{want.r, want.g, want.b})) << x << "," << y;
        }
    }
}

TEST(PageCanvas, APageTheHostCannotHoldIsRefusedByName) {
    const struct {
        std::uint64_t width, height;
        std::string nbytes;
    } cases[] = {{std::uint64_t{1} << 24, std::uint64_t{1} << 24, "844424930131968"},
                 {UINT64_MAX, 2, "18446744073709551615"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nbytes);
        const Result<RasterCanvas> page = new_page(c.width, c.height, 92);
        ASSERT_FALSE(page.has_value());
        EXPECT_EQ(page.error(), "product page needs a " + c.nbytes + "-byte buffer, which this host did not give back");
    }
}

TEST(PageCanvas, GlyphTableRows) {
    const std::pair<char, std::array<std::uint8_t, 7>> rows[] = {
        {' ', {0, 0, 0, 0, 0, 0, 0}},        {'?', {31, 17, 2, 4, 0, 4, 0}}, {'A', {14, 17, 17, 31, 17, 17, 17}},
        {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}}, {'M', {17, 27, 21, 21, 17, 17, 17}},
        {':', {0, 12, 12, 0, 12, 12, 0}},    {'.', {0, 0, 0, 0, 0, 12, 12}}, {'/', {1, 1, 2, 4, 8, 16, 16}},
        {'|', {4, 4, 4, 4, 4, 4, 4}},        {'_', {0, 0, 0, 0, 0, 0, 31}},  {'+', {0, 4, 4, 31, 4, 4, 0}},
        {'a', {31, 17, 2, 4, 0, 4, 0}},      {',', {31, 17, 2, 4, 0, 4, 0}}, {'{', {31, 17, 2, 4, 0, 4, 0}},
    };
    for (const auto& [character, want] : rows) {
        for (std::size_t r = 0; r < 7; ++r) {
            // The table starts at code point 32. The rows for 'a', ',' and '{' equal those of '?'
            // because those positions have no glyph of their own.
            EXPECT_EQ(page_font.glyphs[static_cast<std::size_t>(character) - 32][r], want[r])
                << character << " row " << r;
        }
    }
}

TEST(PageCanvas, TextDrawsCapitalsAndQuestionMarks) {
    const std::pair<std::string_view, std::string_view> same[] = {
        {"storm a", "STORM A"},
        {"Run A | RECORD 3", "RUN A | RECORD 3"},
        {"A,B", "A?B"},
        {"caf\xc3\xa9!", "CAF??"},  // an accented letter is one code point, one glyph
        {"\xe2\x82\xac"
         "1",
         "?1"},  // so is a three-byte one
        {"x\ty", "X?Y"},
        {"bad \xff byte", "BAD ? BYTE"},
    };
    // Each pair is drawn at the same place. Lower case draws as capitals, and each unknown code
    // point, control character or invalid byte draws one '?'.
    for (const auto& [text, drawn] : same) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text_page(text).bytes, text_page(drawn).bytes);
    }
    // Empty text leaves the page untouched.
    EXPECT_EQ(text_page("").bytes, new_page(200, 40, 0).value().bytes);
}

}  // namespace
