#include "colour_scale/colour_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct ColourCase {
    ProductKind kind;
    double value, lo, hi;
    Rgb want;
};

using enum ProductKind;

const ColourCase colour_cases[] = {
    // The dBZ steps, on the value rounded to binary32.
    {reflectivity, 4.99, 0, 80, {9, 13, 23}},
    {reflectivity, 4.9999998, 0, 80, {4, 233, 231}},
    {reflectivity, 5 - 0x1p-22, 0, 80, {4, 233, 231}},  // the binary32 midpoint ties to 5
    {reflectivity, 5 - 0x1p-22 - 0x1p-50, 0, 80, {9, 13, 23}},
    {reflectivity, 5, 0, 80, {4, 233, 231}},
    {reflectivity_level, 10, 0, 80, {1, 159, 244}},
    {reflectivity, 35 - 0x1p-19, 0, 80, {253, 248, 2}},
    {reflectivity, 74.999, 0, 80, {152, 84, 198}},
    {reflectivity, 75, 0, 80, {253, 253, 253}},
    {reflectivity, 1e6, 0, 80, {253, 253, 253}},
    {reflectivity, 0x1.fffffefffffffp127, 0, 80, {253, 253, 253}},  // rounds to the largest binary32
    {reflectivity, 0x1.ffffffp127, 0, 80, {9, 13, 23}},             // rounds to infinity
    {reflectivity, 1e39, 0, 80, {9, 13, 23}},
    {reflectivity, -1e39, 0, 80, {9, 13, 23}},
    {reflectivity, -20, 0, 80, {9, 13, 23}},
    {reflectivity, nan, 0, 80, {90, 90, 90}},
    {reflectivity, inf, 0, 80, {90, 90, 90}},
    // The ramps over the legend range.
    {updraft, 0, 0, 60, {10, 14, 25}},
    {updraft, 60, 0, 60, {255, 250, 245}},
    {updraft, 100, 0, 60, {255, 250, 245}},
    {updraft, -5, 0, 60, {10, 14, 25}},
    {updraft, -inf, 0, 60, {90, 90, 90}},
    {vorticity, 0, -0.025, 0.025, {246, 246, 241}},
    {swath_pressure, 0, -8000, 0, {10, 14, 25}},
    {swath_pressure, -8000, -8000, 0, {120, 6, 40}},
    {cold_pool, -3, -12, 4, {133, 217, 195}},
    {scalar, 7, 6.5, 7.5, {43, 192, 166}},
    {cin, 0, 0, 300, {245, 245, 240}},
    {lfc, 4000, 0, 4000, {14, 22, 44}},
    {swath_helicity, 300, 0, 300, {255, 244, 238}},
    {swath_wind, 90, 0, 90, {245, 238, 250}},
    // Half way along 0.0833..0.3333 of the helicity ramp: (28 + 56) / 2 = 42, 116, 158.
    {updraft_helicity, 300 * (0.0833 + 0.3333) / 2, 0, 300, {42, 116, 158}},
    // A range too wide for binary64 gives a NaN share, which no segment takes: the last colour.
    {scalar, 1e308, -1e308, 1e308, {181, 36, 50}},
};

TEST(ScaleColour, PartExamplesAndBoundaries) {
    for (const ColourCase& c : colour_cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " value " << c.value);
        const Rgb got = scale_colour(c.kind, c.value, c.lo, c.hi);
        EXPECT_EQ((std::array{got.r, got.g, got.b}), (std::array{c.want.r, c.want.g, c.want.b}));
    }
}

// A map row is coloured in one call; each pixel must be the colour of its value alone.
TEST(ScaleColour, ARowTakesTheColourOfEachValue) {
    for (const ColourCase& c : colour_cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
        const std::vector<double> values{c.value, c.lo, c.hi, nan, (c.lo + c.hi) / 3, -inf, c.value * 0.5};
        std::vector<std::uint8_t> row(3 * values.size());
        scale_colours(c.kind, values, c.lo, c.hi, row.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Rgb want = scale_colour(c.kind, values[i], c.lo, c.hi);
            EXPECT_EQ((std::array{row[3 * i], row[3 * i + 1], row[3 * i + 2]}), (std::array{want.r, want.g, want.b}))
                << values[i];
        }
    }
}

TEST(ScaleColour, EveryStepStartsAtItsThreshold) {
    const Rgb below = scale_colour(reflectivity, 4.9, 0, 80);
    for (int dbz = 5; dbz <= 75; dbz += 5) {
        SCOPED_TRACE(dbz);
        const Rgb at = scale_colour(reflectivity, dbz, 0, 80);
        const Rgb before = scale_colour(reflectivity, std::nextafter(float(dbz), 0.0f), 0, 80);
        EXPECT_FALSE(at.r == before.r && at.g == before.g && at.b == before.b);
        if (dbz == 5) {
            EXPECT_TRUE(before.r == below.r && before.g == below.g && before.b == below.b);
        }
    }
}

TEST(MixChannel, RoundsHalvesAwayFromZeroAndStaysInRange) {
    const struct {
        std::uint8_t from, to;
        double f;
        std::uint8_t want;
    } cases[] = {{0, 1, 0.5, 1}, {1, 0, 0.5, 1}, {10, 20, 0.25, 13}, {0, 255, 2, 255}, {255, 0, 2, 0}, {7, 9, -0.0, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(mix_channel(c.from, c.to, c.f), c.want) << int(c.from) << " " << int(c.to) << " " << c.f;
}

// The channel is std::round of the mixed value held to 0..255, for every pair of ends: at
// shares that land a hair either side of each half, on it, and past both ends.
TEST(MixChannel, RoundsAsTheLibraryDoes) {
    const auto by_library = [](std::uint8_t from, std::uint8_t to, double f) {
        const double c0 = from;
        const double mixed = std::round(c0 + (static_cast<double>(to) - c0) * f);
        return mixed > 255 ? 255 : mixed > 0 ? static_cast<int>(mixed) : 0;
    };
    std::vector<double> shares{nan, inf, -inf, -1e300, 1e300, 0x1p-1074, -0.0};
    for (int k = -40; k <= 600; ++k) {
        const double f = k / 512.0;
        shares.insert(shares.end(), {f, std::nextafter(f, -inf), std::nextafter(f, inf)});
    }
    for (int from = 0; from < 256; from += 3) {
        for (int to = 0; to < 256; ++to) {
            // Shares that put the mixed value exactly on a half, and one ulp either side.
            std::vector<double> at_halves;
            if (to != from) {
                for (int half = -1; half <= 256; half += 17) {
                    const double f = (half + 0.5 - from) / (to - from);
                    at_halves.insert(at_halves.end(), {f, std::nextafter(f, -inf), std::nextafter(f, inf)});
                }
            }
            for (const std::vector<double>* list : {&shares, &at_halves}) {
                for (const double f : *list) {
                    ASSERT_EQ(mix_channel(from, to, f), by_library(from, to, f)) << from << " " << to << " " << f;
                }
            }
        }
    }
}

}  // namespace
