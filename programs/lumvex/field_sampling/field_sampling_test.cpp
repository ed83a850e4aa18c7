#include "field_sampling/field_sampling.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iomanip>
#include <limits>
#include <tuple>

#include "field_sampling/finite_range.h"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> column_maxima(const std::vector<double>& volume, std::uint64_t nx, std::uint64_t ny,
                                  std::uint64_t nz) {
    std::vector<double> maxima(nx * ny, 1234.5);  // every cell is written
    column_maximum(volume, nx, ny, nz, maxima);
    return maxima;
}

TEST(ColumnMaximum, TakesEachColumnsLargestNumber) {
    const struct {
        std::vector<double> levels;
        double want;
    } cases[] = {{{1, nan, 3}, 3}, {{nan, nan}, -inf}, {{-inf, -5}, -5}, {{2, inf}, inf}, {{nan, -7}, -7}, {{}, -inf}};
    for (const auto& c : cases) {
        const std::vector<double> got = column_maxima(c.levels, 1, 1, c.levels.size());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.want);
    }
    // Columns stay apart: two cells over three levels.
    EXPECT_EQ(column_maxima({1, -1, 5, -3, 2, nan}, 2, 1, 3), (std::vector<double>{5, -1}));
}

struct SampleRow {
    std::vector<double> plane;
    std::uint64_t nx, ny, width, height;
    std::vector<std::optional<double>> row0;  // samples of pixel row 0, columns from 0
};

const SampleRow sample_rows[] = {
    {{4.5}, 1, 1, 3, 2, {4.5, 4.5, 4.5}},
    {{nan}, 1, 1, 2, 2, {std::nullopt, std::nullopt}},
    {{0, 10}, 2, 1, 4, 1, {0, 2.5, 7.5, 10}},
    // Over 4 cells in 2 pixels, column 0's sub-positions land on the centres of cells 0 and
    // 1, where the NaN cell 2 has weight 0 and is not read; column 1's land on cell 2.
    {{1, 2, nan, 4}, 4, 1, 2, 1, {1.5, std::nullopt}},
    {{10, nan}, 2, 1, 4, 1, {10, std::nullopt, std::nullopt, std::nullopt}},
    {{1, 2, 3}, 2, 2, 2, 2, {std::nullopt, std::nullopt}},  // one value missing
    {{1, inf}, 2, 1, 4, 1, {1, std::nullopt, std::nullopt, std::nullopt}},
    {{}, 0, 1, 2, 2, {std::nullopt, std::nullopt}},
};

TEST(SampleBilinear2x2, PartExamples) {
    for (const SampleRow& c : sample_rows) {
        for (std::uint64_t px = 0; px < c.row0.size(); ++px) {
            SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << " column " << px);
            EXPECT_EQ(sample_bilinear_2x2(c.plane, c.nx, c.ny, px, 0, c.width, c.height), c.row0[px]);
        }
    }
}

TEST(SampleBilinear2x2, RowZeroIsTheNorthernEdge) {
    // Cell (0, 0) is south-west, cell (0, 1) north-west.
    const std::vector<double> plane{1, 2, 3, 4};
    EXPECT_EQ(sample_bilinear_2x2(plane, 2, 2, 0, 0, 4, 4), 3.0);
    EXPECT_EQ(sample_bilinear_2x2(plane, 2, 2, 3, 3, 4, 4), 2.0);
}

TEST(SampleBilinear2x2, RefusesAGridThatOverflows) {
    const std::vector<double> plane{1};
    EXPECT_EQ(sample_bilinear_2x2(plane, std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0, 0, 2, 2), std::nullopt);
}

// Without the hold to the cells read, about one sample in seven of a constant plane would
// miss the constant by an ulp or two.
TEST(SampleBilinear2x2, StaysWithinTheCellsItRead) {
    const std::uint64_t nx = 7, ny = 5;
    const std::vector<double> constant(nx * ny, 0.1);
    std::vector<double> ramp(nx * ny);
    for (std::uint64_t n = 0; n < ramp.size(); ++n)
        ramp[n] = std::ldexp(static_cast<double>(n * 2654435761u % 1000), -3) - 60.3;
    for (std::uint64_t py = 0; py < 300; ++py) {
        for (std::uint64_t px = 0; px < 300; ++px) {
            ASSERT_EQ(sample_bilinear_2x2(constant, nx, ny, px, py, 300, 300), 0.1) << px << "," << py;
            const std::optional<double> s = sample_bilinear_2x2(ramp, nx, ny, px, py, 300, 300);
            ASSERT_TRUE(s.has_value());
            ASSERT_GE(*s, -60.3);
            ASSERT_LE(*s, 999.0 / 8 - 60.3);
        }
    }
}

// A plane of nx x ny scattered values with some cells replaced: (i, j, value).
std::vector<double> scattered_plane(std::uint64_t nx, std::uint64_t ny,
                                    std::initializer_list<std::tuple<std::uint64_t, std::uint64_t, double>> cells) {
    std::vector<double> plane(nx * ny);
    for (std::uint64_t n = 0; n < plane.size(); ++n)
        plane[n] = std::ldexp(static_cast<double>(n * 2654435761u % 2001) - 1000, -4);
    for (const auto& [i, j, value] : cells)
        plane[j * nx + i] = value;
    return plane;
}

// The panels paint rows with sample_panel_row: every pixel must be the reference sample bit
// for bit (an absent one NaN), or a page would change where a sum's order or a skipped cell
// differs.
TEST(SamplePanelRow, EqualsTheReferenceSampleBitForBit) {
    const struct {
        std::string_view name;
        std::vector<double> plane;
        std::uint64_t nx, ny, width, height;
    } cases[] = {
        {"one cell", {4.5}, 1, 1, 3, 2},
        {"one NaN cell", {nan}, 1, 1, 2, 2},
        {"two cells", {0, 10}, 2, 1, 4, 1},
        {"two cells in one pixel", {-0.0, 3}, 2, 1, 1, 1},
        {"NaN and infinities", scattered_plane(7, 5, {{2, 3, nan}, {5, 1, inf}, {0, 0, -inf}}), 7, 5, 61, 37},
        {"panel smaller than the grid", scattered_plane(13, 7, {{6, 6, nan}}), 13, 7, 5, 3},
        {"panel as large as the grid", scattered_plane(9, 4, {{8, 0, inf}}), 9, 4, 9, 4},
        {"magnified, not square", scattered_plane(126, 42, {{60, 20, nan}}), 126, 42, 500, 900},
        {"reduced, not square", scattered_plane(300, 300, {{150, 150, nan}}), 300, 300, 83, 257},
        {"negative zeros", std::vector<double>(12, -0.0), 4, 3, 17, 11},
        // Every sub-position on a cell centre: the next cell has weight 0, and adding it as
        // 0 x 5 would turn the sum of the -0.0 cells into +0.0.
        {"sub-positions on cell centres", {-0.0, -0.0, 5, 5, 7, 7, 1, 1}, 8, 1, 4, 1},
        {"a constant the sums miss by an ulp", std::vector<double>(35, 0.1), 7, 5, 300, 300},
        {"sums that overflow", {1e308, 1.7e308, -1.7e308, 1.7e308}, 2, 2, 6, 6},
        {"a value missing", {1, 2, 3}, 2, 2, 3, 3},
        {"an empty grid", {}, 0, 3, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelSampling sampling = plan_panel_sampling(c.nx, c.ny, c.width, c.height);
        std::vector<double> row(c.width);
        for (std::uint64_t py = 0; py < c.height; ++py) {
            sample_panel_row(sampling, c.plane, py, row);
            for (std::uint64_t px = 0; px < c.width; ++px) {
                const std::optional<double> want = sample_bilinear_2x2(c.plane, c.nx, c.ny, px, py, c.width, c.height);
                const bool same = want ? std::bit_cast<std::uint64_t>(*want) == std::bit_cast<std::uint64_t>(row[px]) ||
                                             (std::isnan(*want) && std::isnan(row[px]))
                                       : std::isnan(row[px]);
                ASSERT_TRUE(same) << std::setprecision(17) << "pixel " << px << "," << py << ": " << row[px] << " for "
                                  << want.value_or(-0.0) << (want ? "" : " (absent)");
            }
        }
    }
}

TEST(FiniteRange, SkipsNonFiniteValues) {
    EXPECT_EQ(finite_range(std::vector<double>{nan, inf, -inf}), std::nullopt);
    const std::optional<FiniteRange> r = finite_range(std::vector<double>{nan, 3, -inf, -2, 8});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->min, -2);
    EXPECT_EQ(r->max, 8);
}

}  // namespace
