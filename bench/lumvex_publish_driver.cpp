// Paints a 1020 x 1100 page with the raster primitives and publishes it as lumvex does
// (encode with the text pairs, exclusive temporary, write, fsync, rename, directory sync).
// Usage: lumvex_publish_driver OUTPUT.png ROWS.raw
// Prints the seconds of a first encode (into untouched memory) and of the publication that
// follows (which encodes again); writes the filtered rows (a zero byte before each row) to
// ROWS.raw for the zlib comparison.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "page_canvas/page_canvas.h"
#include "page_canvas/page_font.h"
#include "png/png.h"
#include "render_driver/render_history.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Result<RasterCanvas> canvas = new_page(1020, 1100, 92);
    if (!canvas) {
        std::fprintf(stderr, "%s\n", canvas.error().c_str());
        return 1;
    }
    ProductPage page{std::move(*canvas), {std::vector<double>(300 * 300, 1.0)}};
    for (std::int32_t y = 100; y < 1100; y += 4) {
        for (std::int32_t x = 0; x < 1020; x += 4) {
            fill_rect(
                page.canvas, x, y, 4, 4,
                Rgb{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x ^ y)});
        }
    }
    draw_text(page.canvas, 20, 20, "KZ3 SCALAR TH | T+600 S", 3, page_colour::title, page_font);
    draw_rect_outline(page.canvas, 10, 100, 1000, 990, page_colour::rect_outline);

    LumvexOptions options;
    options.input = "bench.ctl";
    options.format = "grads";
    options.output = argv[1];
    options.product = "scalar";
    options.fields = {"th"};
    options.nx = options.ny = 300;
    options.nz = 75;

    const auto start = std::chrono::steady_clock::now();
    const std::string png = encode_png({1020, 1100, page.canvas.bytes}, {});
    const auto encoded = std::chrono::steady_clock::now();
    const Result<std::string> line = publish_product_page(options, 0, page);
    const auto published = std::chrono::steady_clock::now();
    if (!line) {
        std::fprintf(stderr, "%s\n", line.error().c_str());
        return 1;
    }
    std::string rows;
    for (std::size_t y = 0; y < 1100; ++y) {
        rows.push_back('\0');
        rows.append(reinterpret_cast<const char*>(page.canvas.bytes.data()) + y * 3060, 3060);
    }
    // Rewritten by every run of the benchmark: the rows are the same each time.
    std::ofstream rows_file(argv[2], std::ios::binary | std::ios::trunc);
    rows_file.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    if (!rows_file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("encode %.6f publish %.6f bytes %zu\n", std::chrono::duration<double>(encoded - start).count(),
                std::chrono::duration<double>(published - encoded).count(), png.size());
    return 0;
}
