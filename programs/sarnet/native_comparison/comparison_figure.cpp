/*
 * Draws and writes the comparison figure of the regenerated tha field against the native capture's
 * bytes. render_comparison_figure finds tha in the fields, locates the capture prefix and reads
 * the native tha file. It requires exactly 4 bytes for each word of tha's allocation, checking
 * once at open and again after reading. draw_comparison_figure picks the interior level with the
 * most differing words through select_tha_slice, then paints the header, two 120 x 120 panels of
 * 4-pixel cells, the verdict lines and one mismatch bar for each comparison. The page is encoded
 * as PNG and written to a new file, and the SHA-256 of those PNG bytes is returned.
 */
#include "native_comparison/comparison_figure.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "base/input_file.h"
#include "base/join_path.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "native_comparison/native_layout.h"
#include "sha256/sha256.h"

namespace {

constexpr Rgb background{248, 250, 252};
constexpr Rgb header_band{15, 23, 42};
constexpr Rgb title{241, 245, 249};
constexpr Rgb subtitle{148, 163, 184};
constexpr Rgb dark_text{21, 28, 43};
constexpr Rgb caption{73, 85, 105};
constexpr Rgb exact_class{23, 145, 105};
constexpr Rgb exact_cell{226, 240, 233};
constexpr Rgb one_ulp{245, 158, 11};
constexpr Rgb two_ulp{126, 34, 206};
constexpr Rgb three_or_more_ulp{220, 38, 38};

// With 4-pixel cells, each panel spans 480 pixels in each direction: 50..529 on the left,
// 650..1129 on the right and 126..605 vertically.
constexpr std::int32_t slice_columns = 120;  // i and j of the interior
constexpr std::int32_t slice_levels = 40;

// One colour channel: base + weight x amount in binary32, clamped to 0..255 and truncated.
std::uint8_t channel(float value) {
    // Zero, negative and NaN values all fail this test and give 0.
    if (!(value > 0.0f)) return 0;  // NaN reads as 0
    if (value >= 255.0f) return 255;
    // Truncation, not rounding: 146.5 becomes 146.
    return static_cast<std::uint8_t>(value);
}

Rgb tha_colour(float g) {
    // Clamping to 0..1 keeps the colours on the ramp: t = 0 gives (38, 74, 197), t = 1 gives (255,
    // 74, 35) and t = 0.5 gives (146, 164, 116). A NaN g passes both comparisons unchanged, so
    // every channel becomes NaN and the cell is painted black.
    const float t = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
    const float r = 38.0f + 217.0f * t;
    const float green = 74.0f + 90.0f * (1.0f - std::fabs(2.0f * t - 1.0f));
    const float b = 35.0f + 162.0f * (1.0f - t);
    return {channel(r), channel(green), channel(b)};
}

Rgb ulp_class_colour(std::uint32_t g, std::uint32_t h) {
    // Equality is on the raw bits, so only identical words count as exact.
    if (g == h) return exact_cell;
    const std::uint32_t d = ulp_distance(g, h);
    if (d == 1) return one_ulp;
    if (d == 2) return two_ulp;
    // Every distance other than 0, 1 or 2 shares the last colour.
    return three_or_more_ulp;
}

void draw_slice_panels(RasterCanvas& canvas, const ScientificField& tha, std::string_view native_bytes,
                       std::int32_t level) {
    // Only the interior columns 1..120 are drawn; halo columns are never painted.
    for (std::int32_t j = 1; j <= slice_columns; ++j) {
        for (std::int32_t i = 1; i <= slice_columns; ++i) {
            // The same flat index addresses both the regenerated words and the native bytes, so
            // the capture must share tha's allocation layout.
            const std::size_t n = word_index(tha.bounds, i, j, level);
            const std::uint32_t g = std::bit_cast<std::uint32_t>(tha.words[n]);
            const std::uint32_t h = native_word_at(native_bytes, n);
            // Rows go upward as j grows: j = 1 is drawn at y 602..605 and j = 120 at y 126..129.
            const std::int32_t top = 606 - 4 * j;
            fill_rect(canvas, 46 + 4 * i, top, 4, 4, tha_colour(tha.words[n]));
            fill_rect(canvas, 646 + 4 * i, top, 4, 4, ulp_class_colour(g, h));
        }
    }
}

// Returns the first comparison with that name, or null when none has it.
const FieldComparison* find_comparison(std::span<const FieldComparison> comparisons, std::string_view name) {
    for (const FieldComparison& c : comparisons) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// A base field absent from the comparisons is simply not counted, so the "/7" verdict can fall
// short for a missing field as well as for an inexact one.
std::size_t exact_base_fields(std::span<const FieldComparison> comparisons) {
    std::size_t count = 0;
    for (const char* name : {"pi0", "prs0", "rho0", "thv0", "th0", "rth0", "qv0"}) {
        const FieldComparison* c = find_comparison(comparisons, name);
        if (c != nullptr && is_bit_exact(*c)) ++count;
    }
    return count;
}

// Only the interior counts are consulted, so differences in halo or ghost words never spoil this
// verdict; a missing wind field does.
bool wind_interiors_exact(std::span<const FieldComparison> comparisons) {
    for (const char* name : {"u0", "v0", "ua", "u3d", "va", "v3d"}) {
        const FieldComparison* c = find_comparison(comparisons, name);
        if (c == nullptr || c->interior.exact_bits != c->interior.words) return false;
    }
    return true;
}

// Bars rise from the baseline: 3 pixels for an exact field, else 10 to 76 pixels on a log
// scale of mismatching words relative to the field with the most.
void draw_mismatch_bars(RasterCanvas& canvas, std::span<const FieldComparison> comparisons) {
    // The largest full-allocation mismatch count sets the top of the log scale.
    std::uint64_t most = 0;
    for (const FieldComparison& c : comparisons)
        most = std::max(most, c.all.words - c.all.exact_bits);
    for (std::size_t p = 0; p < comparisons.size(); ++p) {
        const FieldComparison& c = comparisons[p];
        const std::uint64_t m = c.all.words - c.all.exact_bits;
        // Bars are 42 pixels wide at a 60-pixel pitch, so bar p spans x = 42 + 60p to 83 + 60p.
        const std::int32_t left = 42 + 60 * static_cast<std::int32_t>(p);
        std::int32_t height = 3;
        Rgb colour = exact_class;
        if (m > 0) {
            // The ratio is formed before scaling, so the field with the most mismatches gets
            // exactly 1.0 and 76 pixels. For m = 1 and M = 2418 the ratio is about 0.089, so 66 x
            // 0.089 truncates to 5 and the bar is 15 pixels. Here m > 0 implies most >= m > 0, so
            // the divisor is positive.
            const double ratio = std::log1p(static_cast<double>(m)) / std::log1p(static_cast<double>(most));
            height = 10 + static_cast<std::int32_t>(std::trunc(66.0 * ratio));
            colour = two_ulp;
        }
        // A bar fills rows 824 - height to 823, directly on the baseline row 824 that
        // draw_comparison_figure paints afterwards.
        fill_rect(canvas, left, 824 - height, 42, height, colour);
        draw_text(canvas, left, 829, c.name, 1, dark_text, figure_font);
    }
}

std::string whole_metres(float z) {
    char text[64];
    // %.0f prints the value to whole units; level 3 gives (3 - 0.5) x 500 = 1250, printed as
    // "1250".
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(z));
    return text;
}

}  // namespace

ThaSlice select_tha_slice(const ScientificField& tha, std::string_view native_bytes) {
    ThaSlice slice;
    // The default slice is {1, 0}, kept when no interior word differs. Because the comparison is
    // strict, a later level must have more differences to replace an earlier one, so ties keep the
    // lower level.
    for (std::int32_t k = 1; k <= slice_levels; ++k) {
        std::uint64_t count = 0;
        for (std::int32_t j = 1; j <= slice_columns; ++j) {
            for (std::int32_t i = 1; i <= slice_columns; ++i) {
                const std::size_t n = word_index(tha.bounds, i, j, k);
                // Raw bits are compared, so +0 against -0 counts as a difference even though the
                // values compare equal.
                if (std::bit_cast<std::uint32_t>(tha.words[n]) != native_word_at(native_bytes, n)) ++count;
            }
        }
        if (count > slice.mismatch_count) slice = {k, count};
    }
    return slice;
}

RasterCanvas draw_comparison_figure(const ScientificField& tha, std::string_view native_tha_bytes,
                                    std::span<const FieldComparison> comparisons) {
    const ThaSlice slice = select_tha_slice(tha, native_tha_bytes);
    const std::string z = whole_metres((static_cast<float>(slice.level) - 0.5f) * 500.0f);
    std::size_t exact_fields = 0;
    for (const FieldComparison& c : comparisons) {
        if (is_bit_exact(c)) ++exact_fields;
    }

    RasterCanvas canvas = new_figure_canvas(background);
    // The header band covers rows 0 to 81 across the full width.
    fill_rect(canvas, 0, 0, figure_width, 82, header_band);
    draw_text(canvas, 34, 20, "CM1 R21.1 SCIENTIFIC INITIALIZER", 3, title, figure_font);
    draw_text(canvas, 36, 58, "VORN FORMULAS VS NATIVE POST-GETSET, IDENTICAL INDICES", 2, subtitle, figure_font);
    draw_text(canvas, 50, 96, "WARM BUBBLE THA, VORN, Z=" + z + " M", 2, dark_text, figure_font);
    draw_text(canvas, 650, 96, "NATIVE DIFFERENCE, ULP, Z=" + z + " M", 2, dark_text, figure_font);
    // The panels are painted before their outlines, so the one-pixel frames at 49..530 and
    // 649..1130 sit just outside the cells.
    draw_slice_panels(canvas, tha, native_tha_bytes, slice.level);
    draw_rect_outline(canvas, 49, 125, 482, 482, dark_text);
    draw_rect_outline(canvas, 649, 125, 482, 482, dark_text);
    draw_text(canvas, 50, 614, "-60 KM", 1, caption, figure_font);
    draw_text(canvas, 484, 614, "+60 KM", 1, caption, figure_font);
    draw_text(canvas, 650, 614, "EXACT", 1, exact_class, figure_font);
    fill_rect(canvas, 692, 612, 14, 8, exact_cell);
    draw_text(canvas, 724, 614, "1 ULP", 1, one_ulp, figure_font);
    fill_rect(canvas, 760, 612, 14, 8, one_ulp);
    draw_text(canvas, 794, 614, "2 ULP", 1, two_ulp, figure_font);
    fill_rect(canvas, 830, 612, 14, 8, two_ulp);
    draw_text(canvas, 50, 642,
              "SCOPE: " + std::to_string(comparisons.size()) + " FIELDS, " + std::to_string(exact_fields) +
                  " FULL-ALLOCATION BIT-EXACT; THA SLICE MISMATCHES=" + std::to_string(slice.mismatch_count),
              2, dark_text, figure_font);
    draw_text(canvas, 50, 670,
              "BASE THERMODYNAMICS: " + std::to_string(exact_base_fields(comparisons)) + "/7 FULL-ALLOCATION BIT-EXACT",
              2, exact_class, figure_font);
    if (wind_interiors_exact(comparisons)) {
        draw_text(canvas, 50, 698, "U/V LIVE INTERIORS: EXACT; WIND DELTAS ARE NON-LIVE CORNER/GHOST CADENCE", 2,
                  exact_class, figure_font);
    } else {
        draw_text(canvas, 50, 698, "U/V LIVE INTERIORS: SEE COMPARISON.JSON", 2, two_ulp, figure_font);
    }
    draw_text(canvas, 50, 730, "MISMATCH WORDS BY FIELD, LOG SCALE", 1, caption, figure_font);
    draw_mismatch_bars(canvas, comparisons);
    // The baseline is drawn after the bars, from x 40 to 1170, and forms the bottom edge every bar
    // rests on.
    fill_rect(canvas, 40, 824, 1131, 1, dark_text);
    return canvas;
}

Result<std::string> render_comparison_figure(const std::vector<ScientificField>& fields,
                                             std::span<const FieldComparison> comparisons,
                                             std::string_view capture_directory, std::string_view output_path) {
    const auto tha =
        std::find_if(fields.begin(), fields.end(), [](const ScientificField& f) { return f.name == "tha"; });
    // The check for tha happens before the capture directory is touched, so this refusal reads no
    // files.
    if (tha == fields.end()) return fail(io_error_text("scientific state is missing tha"));
    const Result<std::string> prefix = find_capture_prefix(capture_directory);
    if (!prefix) return fail(prefix.error());

    const std::string path = join_path(capture_directory, *prefix + tha->native_file_name);
    const std::uint64_t expected_nbytes = 4 * static_cast<std::uint64_t>(word_count(tha->bounds));
    // The same size check serves at open time and again on the bytes actually read, so a file
    // whose size differs from the allocation is refused either way, with the found and expected
    // counts in the message.
    const auto wrong_size = [&](std::uint64_t found_nbytes) -> std::optional<std::string> {
        if (found_nbytes == expected_nbytes) return std::nullopt;
        return io_error_text("native tha has " + std::to_string(found_nbytes) + " bytes; expected " +
                             std::to_string(expected_nbytes));
    };
    const Result<OpenedInput> file =
        open_input_file(path, input_file_texts("I/O error"), capture_file_opening, wrong_size);
    if (!file) return fail(file.error());
    // Reading at most one byte past the expected size is enough to detect a file that is too long
    // without reading all of it.
    const Result<std::string> native = read_descriptor_bounded(file->file.fd, file->size_nbytes, expected_nbytes + 1);
    if (!native) return fail(io_error_text(native.error()));
    if (auto refusal = wrong_size(native->size())) return fail(std::move(*refusal));

    const std::string png = encode_figure_png(draw_comparison_figure(*tha, *native, comparisons));
    // Whether the write fails outright or stops partway, the refusal is passed through; a partly
    // written file is removed.
    if (Result<void> written = write_new_file_unsynced(output_path, png, PartialFile::remove); !written) {
        return fail(std::move(written.error()));
    }
    // The hash is taken of the in-memory PNG bytes, the same bytes handed to the write.
    return sha256_hex(png);
}
