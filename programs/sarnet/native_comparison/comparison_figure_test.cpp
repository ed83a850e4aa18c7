/*
 * Tests the comparison figure by copying the sealed state into native bytes and editing chosen
 * words of some fields. The copy is compared field by field as the command does, and single pixels
 * are probed at coordinates fixed by the figure's layout. Cases cover an all-exact capture,
 * ULP-class cells, the choice of slice level, log-scaled bars and the interior-only wind verdict.
 * A PNG round trip is checked through pngcheck and a Python decoder, along with each refusal of
 * render_comparison_figure.
 */
#include "native_comparison/comparison_figure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>

#include "native_comparison/native_capture_fixture.h"
#include "native_comparison/native_comparison.h"
#include "scientific/initialization_directory.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// These colours repeat the values the drawing code paints with; the pixel checks only hold while
// the two stay equal.
constexpr FigureColour background{248, 250, 252};
constexpr FigureColour header_band{15, 23, 42};
constexpr FigureColour dark_text{21, 28, 43};
constexpr FigureColour exact_class{23, 145, 105};
constexpr FigureColour exact_cell{226, 240, 233};
constexpr FigureColour one_ulp{245, 158, 11};
constexpr FigureColour two_ulp{126, 34, 206};
constexpr FigureColour three_or_more_ulp{220, 38, 38};

using WordEdit = std::function<void(std::string& bytes, const FieldBounds& bounds)>;

// The native capture as the sealed state's own bytes with some fields edited, compared
// field by field as the command does.
struct EditedCapture {
    // The transparent comparator lets at() and find take a string_view or a literal without
    // building a std::string.
    std::map<std::string, std::string, std::less<>> native;
    std::vector<FieldComparison> comparisons;
};

// Only names of sealed fields are looked up, so an edit keyed by any other name is silently never
// applied.
EditedCapture edited_capture(const std::map<std::string, WordEdit>& edits) {
    EditedCapture capture;
    for (const ScientificField& field : sealed_state().fields) {
        std::string bytes = f32_le_bytes(field.words);
        if (const auto edit = edits.find(field.name); edit != edits.end()) edit->second(bytes, field.bounds);
        // The expected digest comes from the unedited words, so an edited field compares exactly
        // as a changed capture would.
        capture.comparisons.push_back(compare_field_words(field, bytes, f32_le_sha256(field.words)));
        capture.native.emplace(field.name, std::move(bytes));
    }
    return capture;
}

// The generated side is always the sealed tha; only the native side carries the edits.
FigureCanvas figure_of(const EditedCapture& capture) {
    return draw_comparison_figure(sealed_field("tha"), capture.native.at("tha"), capture.comparisons);
}

// XOR with the top bit changes only the sign of the stored word.
void flip_sign(std::string& bytes, std::size_t n) { set_native_word(bytes, n, native_word_at(bytes, n) ^ 0x80000000u); }
// The steps are added to the raw 32-bit word, not to the float value.
void add_ulps(std::string& bytes, std::size_t n, std::uint32_t steps) {
    set_native_word(bytes, n, native_word_at(bytes, n) + steps);
}

struct Pixel {
    std::int32_t x, y;
    FigureColour colour;
};

void expect_pixels(const FigureCanvas& canvas, std::span<const Pixel> pixels) {
    for (const Pixel& p : pixels) {
        const FigureColour found = figure_pixel(canvas, p.x, p.y);
        // The channels are widened to int so they print as numbers rather than characters.
        EXPECT_EQ(found, p.colour) << "at " << p.x << "," << p.y << ": " << int(found.r) << "," << int(found.g) << ","
                                   << int(found.b);
    }
}

// The top-left pixel of the right panel's cell (i, j).
Pixel right_cell(std::int32_t i, std::int32_t j, FigureColour colour) { return {646 + 4 * i, 606 - 4 * j, colour}; }

// With nothing edited, every cell is exact_cell, both verdicts use exact_class, and each bar is 3
// pixels tall on rows 821..823.
TEST(ComparisonFigure, DrawsAnAllExactCaptureGreen) {
    const FigureCanvas canvas = figure_of(edited_capture({}));
    std::vector<Pixel> pixels = {
        {0, 0, header_band},     {1199, 81, header_band}, {1199, 82, background},  {49, 125, dark_text},
        {530, 606, dark_text},   {49, 606, dark_text},    {649, 125, dark_text},   {1130, 606, dark_text},
        {1131, 606, background}, {650, 126, exact_cell},  {1129, 605, exact_cell}, {692, 612, exact_cell},
        {705, 619, exact_cell},  {760, 612, one_ulp},     {773, 619, one_ulp},     {830, 612, two_ulp},
        {843, 619, two_ulp},     {844, 619, background},  {40, 824, dark_text},    {1170, 824, dark_text},
        {39, 824, background},   {1171, 824, background}, {50, 698, exact_class},  // the U of the wind verdict
        {50, 670, exact_class},                                                    // the B of the base-state verdict
    };
    // There are 19 bars, one for each comparison of the sealed state. Each bar's outer columns and
    // the rows just above and to the right of it are probed.
    for (std::int32_t p = 0; p < 19; ++p) {
        const std::int32_t left = 42 + 60 * p;
        pixels.push_back({left, 821, exact_class});
        pixels.push_back({left + 41, 823, exact_class});
        pixels.push_back({left, 820, background});
        pixels.push_back({left + 42, 823, background});
    }
    expect_pixels(canvas, pixels);
    for (std::int32_t j = 1; j <= 120; ++j) {
        for (std::int32_t i = 1; i <= 120; ++i)
            ASSERT_EQ(figure_pixel(canvas, 646 + 4 * i + 3, 609 - 4 * j), exact_cell) << i << "," << j;
    }
}

// Level 3 gets four differing cells and level 7 gets one, so level 3 is the slice and the level-7
// cell shows as exact. The test expects a sign flip to count as 1 ULP, and the replaced word and
// the 3-step word as 3 or more.
TEST(ComparisonFigure, ColoursEachDifferingThaCellByItsUlpClass) {
    const EditedCapture capture =
        edited_capture({{"tha", [](std::string& w, const FieldBounds& b) {
                             flip_sign(w, word_index(b, 10, 20, 3));
                             add_ulps(w, word_index(b, 11, 20, 3), 2);
                             set_native_word(w, word_index(b, 12, 20, 3), 0x7fc00000u);
                             add_ulps(w, word_index(b, 13, 20, 3), 3);
                             flip_sign(w, word_index(b, 50, 50, 7));  // fewer on another level
                         }}});
    const ThaSlice slice = select_tha_slice(sealed_field("tha"), capture.native.at("tha"));
    EXPECT_EQ(slice.level, 3);
    EXPECT_EQ(slice.mismatch_count, 4u);
    const Pixel pixels[] = {
        right_cell(10, 20, one_ulp),
        right_cell(11, 20, two_ulp),
        right_cell(12, 20, three_or_more_ulp),
        right_cell(13, 20, three_or_more_ulp),
        right_cell(14, 20, exact_cell),
        right_cell(50, 50, exact_cell),
        {1062, 748, two_ulp},  // tha (bar 17) is the only mismatching field: the tallest bar
    };
    expect_pixels(figure_of(capture), pixels);
}

TEST(ComparisonFigure, PicksTheFirstLevelWithTheMostInteriorDifferences) {
    const struct {
        std::string_view what;
        std::vector<std::array<std::int32_t, 3>> cells;
        ThaSlice slice;
    } cases[] = {
        {"nothing differs", {}, {1, 0}},
        {"a tie goes to the lower level", {{5, 5, 9}, {6, 5, 9}, {5, 5, 4}, {7, 7, 4}}, {4, 2}},
        {"more on the higher level", {{5, 5, 9}, {6, 5, 9}, {7, 5, 9}, {5, 5, 4}}, {9, 3}},
        {"halo columns and ghost levels do not count",
         {{0, 5, 9}, {121, 5, 9}, {5, 0, 9}, {5, 5, 0}, {5, 5, 41}},
         {1, 0}},
    };
    const ScientificField& tha = sealed_field("tha");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string native = f32_le_bytes(tha.words);
        // Each listed cell is moved by one ULP. Cells outside i, j in 1..120 or k in 1..40 must
        // leave the count unchanged.
        for (const auto& [i, j, k] : c.cells)
            add_ulps(native, word_index(tha.bounds, i, j, k), 1);
        const ThaSlice slice = select_tha_slice(tha, native);
        EXPECT_EQ(slice.level, c.slice.level);
        EXPECT_EQ(slice.mismatch_count, c.slice.mismatch_count);
    }
}

// Bars rise 10 + trunc(66 x (ln(1 + m) / ln(1 + M))) pixels: the ratio comes first, so the
// field with the most mismatches reaches 76 pixels whatever M is (read left to right,
// M = 2418 would give 75).
TEST(ComparisonFigure, ScalesMismatchBarsLogarithmically) {
    // spoil moves the first count words of the allocation; for u0 these lie in halo and ghost
    // positions, as the wind verdict check relies on.
    const auto spoil = [](std::size_t count) {
        return WordEdit([count](std::string& w, const FieldBounds&) {
            for (std::size_t n = 0; n < count; ++n)
                add_ulps(w, n, 1);
        });
    };
    // pi0 is bar 0, th0 bar 4, u0 bar 7.
    const EditedCapture capture = edited_capture({{"pi0", spoil(2418)}, {"th0", spoil(1)}, {"u0", spoil(49)}});
    const std::int32_t th0_height =
        10 + static_cast<std::int32_t>(std::trunc(66.0 * (std::log1p(1.0) / std::log1p(2418.0))));
    const std::int32_t u0_height =
        10 + static_cast<std::int32_t>(std::trunc(66.0 * (std::log1p(49.0) / std::log1p(2418.0))));
    // Asserting the computed heights keeps the pixel rows below tied to the 15- and 43-pixel bars
    // they expect.
    ASSERT_EQ(th0_height, 15);
    ASSERT_EQ(u0_height, 43);
    const Pixel pixels[] = {
        {42, 748, two_ulp},          {83, 823, two_ulp},     {42, 747, background},    {282, 824 - 15, two_ulp},
        {282, 823 - 15, background}, {282, 823, two_ulp},    {462, 824 - 43, two_ulp}, {462, 823 - 43, background},
        {102, 821, exact_class},     {102, 820, background},  // prs0 stays exact
        {50, 698, exact_class},  // the u0 damage is at the first words: halo and ghost only
    };
    expect_pixels(figure_of(capture), pixels);
}

// Halo and ghost edits still raise the full-allocation bar but leave the wind verdict exact. A
// live interior edit turns the verdict to two_ulp. An edit to w3d, which is outside the wind list,
// changes neither the verdict nor the v3d bar.
TEST(ComparisonFigure, JudgesTheWindsByTheirInteriorsAlone) {
    const auto at = [](std::int32_t i, std::int32_t j, std::int32_t k) {
        return WordEdit([=](std::string& w, const FieldBounds& b) { add_ulps(w, word_index(b, i, j, k), 1); });
    };
    const struct {
        std::string_view what;
        std::map<std::string, WordEdit> edits;
        FigureColour verdict;
        FigureColour bar;  // of the edited wind, v3d (bar 12)
    } cases[] = {
        {"ghost levels and halo corners differ",
         {{"v3d", at(-2, -2, 0)}, {"u0", at(124, 123, 41)}},
         exact_class,
         two_ulp},
        {"a live v3d word differs", {{"v3d", at(60, 121, 40)}}, two_ulp, two_ulp},
        {"only w differs", {{"w3d", at(60, 60, 41)}}, exact_class, exact_class},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Pixel pixels[] = {{50, 698, c.verdict},
                                {42 + 60 * 12, 823 - 3, c.bar == exact_class ? background : c.bar}};
        expect_pixels(figure_of(edited_capture(c.edits)), pixels);
    }
}

// A capture folder holding just what the figure reads: a layout to find the prefix by, and tha.
fs::path tha_capture(const TempDir& temp, std::string_view tha_bytes) {
    // The layout file is left empty; the figure path needs only its presence to find the prefix.
    const fs::path folder = temp / "capture";
    fs::create_directory(folder);
    write_file_bytes(folder / "post-getset-layout.tsv", "");
    write_file_bytes(folder / "post-getset-tha.f32le", tha_bytes);
    return folder;
}

// The test is skipped when pngcheck or Python is unavailable. The PNG must have the fixed size
// figure_png_nbytes, the returned digest must match the written file, pngcheck must accept it as
// 1200x860 24-bit RGB, and the decoder's raw RGB output must equal the canvas byte for byte.
TEST(RenderComparisonFigure, WritesAPngThatStandardDecodersReadBackAsTheCanvas) {
    NIMBREL_REQUIRE_PEER("pngcheck");
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    const EditedCapture capture = edited_capture({{"tha", [](std::string& w, const FieldBounds& b) {
                                                       flip_sign(w, word_index(b, 60, 60, 2));
                                                       add_ulps(w, word_index(b, 61, 60, 2), 2);
                                                   }}});
    const fs::path folder = tha_capture(temp, capture.native.at("tha"));
    // The unedited tha words are written out for the Python decoder script, which receives them as
    // an argument.
    write_file_bytes(temp / "generated-tha.f32le", f32_le_bytes(sealed_field("tha").words));
    const std::string png_path = (temp / "figure.png").string();
    const Result<std::string> rendered =
        render_comparison_figure(sealed_state().fields, capture.comparisons, folder.string(), png_path);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    const std::string png = read_file_bytes(png_path);
    EXPECT_EQ(png.size(), figure_png_nbytes);
    EXPECT_EQ(*rendered, sha256_hex(png));

    const ProgramRun check = run_program(find_on_path("pngcheck"), {png_path});
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("1200x860, 24-bit RGB, non-interlaced"), std::string::npos) << check.out;

    const ProgramRun decoded =
        run_python({native_comparison_source("figure_png_oracle.py").string(), png_path,
                    (temp / "generated-tha.f32le").string(), "2", (temp / "decoded.rgb").string()});
    // Exit status 3 from the decoder leads to a skip unless peers are required, in which case it
    // fails the assertion below.
    if (decoded.exit_status == 3 && !peers_required()) GTEST_SKIP() << decoded.err;
    ASSERT_EQ(decoded.exit_status, 0) << decoded.out << decoded.err;
    const FigureCanvas canvas = figure_of(capture);
    EXPECT_TRUE(read_file_bytes(temp / "decoded.rgb") == std::string(canvas.rgb.begin(), canvas.rgb.end()));
}

// Each refusal must be one "I/O error: " message. Only the case whose output already exists keeps
// a file at the output path, and it keeps its old contents.
TEST(RenderComparisonFigure, RefusesWithOneMessageAndWritesNothing) {
    const std::string tha_bytes = f32_le_bytes(sealed_field("tha").words);
    const EditedCapture capture = edited_capture({});
    using Setup = std::function<void(const fs::path& capture, const fs::path& output)>;
    const struct {
        std::string_view what;
        Setup setup;
        std::string message;
        bool keeps_output;
    } cases[] = {
        {"no tha file", [](const fs::path& c, const fs::path&) { fs::remove(c / "post-getset-tha.f32le"); },
         "No such file or directory (os error 2)", false},
        {"tha is a FIFO",
         [](const fs::path& c, const fs::path&) {
             fs::remove(c / "post-getset-tha.f32le");
             ::mkfifo((c / "post-getset-tha.f32le").c_str(), 0600);
         },
         "not a regular file", false},
        {"tha one byte short",
         [&](const fs::path& c, const fs::path&) {
             write_file_bytes(c / "post-getset-tha.f32le", tha_bytes.substr(1));
         },
         "native tha has 2667167 bytes; expected 2667168", false},
        {"no layout to find the prefix by",
         [](const fs::path& c, const fs::path&) { fs::remove(c / "post-getset-layout.tsv"); },
         "native capture {capture} holds no *post-getset-layout.tsv", false},
        {"the figure exists", [](const fs::path&, const fs::path& o) { write_file_bytes(o, "mine"); },
         "File exists (os error 17)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        const fs::path folder = tha_capture(temp, tha_bytes);
        const fs::path output = temp / "figure.png";
        c.setup(folder, output);
        const Result<std::string> rendered =
            render_comparison_figure(sealed_state().fields, capture.comparisons, folder.string(), output.string());
        ASSERT_FALSE(rendered.has_value());
        std::string expected = "I/O error: " + c.message;
        // The placeholder is nine characters long and is replaced by the folder path, since the
        // message names the capture directory.
        if (const std::size_t at = expected.find("{capture}"); at != std::string::npos)
            expected.replace(at, 9, folder.string());
        EXPECT_EQ(rendered.error(), expected);
        if (c.keeps_output) {
            EXPECT_EQ(read_file_bytes(output), "mine");
        } else {
            EXPECT_FALSE(fs::exists(output));
        }
    }
    TempDir temp;
    // When the fields have no tha, the refusal comes before the capture is read, even though a
    // valid capture folder is supplied.
    std::vector<ScientificField> without_tha;
    for (const ScientificField& f : sealed_state().fields) {
        if (f.name != "tha") without_tha.push_back(f);
    }
    const Result<std::string> rendered = render_comparison_figure(
        without_tha, capture.comparisons, tha_capture(temp, tha_bytes).string(), (temp / "figure.png").string());
    ASSERT_FALSE(rendered.has_value());
    EXPECT_EQ(rendered.error(), "I/O error: scientific state is missing tha");
}

}  // namespace
