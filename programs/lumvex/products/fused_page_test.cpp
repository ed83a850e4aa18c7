/*
 * Checks fused_pixel_colour against fixed RGB triples for both channel sets, one table row per
 * case. The rows cover reflectivity inside and beyond its range, updraft and vorticity of either
 * sign, and a vorticity of -1e300 that must still give a finite colour. Grey 90, 90, 90 is
 * expected whenever a sample is absent, NaN or infinite. Rows that expect equal colours from
 * different inputs (-10 and -40 dBZ; 12 and 60 dBZ under a strong updraft) pin the ends where the
 * channels stop changing the pixel.
 */
#include "products/fused_page.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// An empty optional stands for a sample the record does not have, which must paint grey like a
// NaN.
const std::optional<double> absent;

struct FusedCase {
    const FusionChannels* channels;
    std::optional<double> dbz, w, zeta;
    std::array<std::uint8_t, 3> want;
};

// The expected triples are whole pixels from the channels' fixed constants, so a change to a span,
// ramp point or tint shows up here.
const FusedCase fused_cases[] = {
    {&storm_fusion_channels, 35, 0, 0, {137, 218, 105}},     // r = 1, no tint
    {&vortex_composite_channels, 35, 0, 0, {168, 210, 75}},  // r = 0.75, f = 1/6
    {&vortex_composite_channels, 35, 4, 0, {151, 210, 96}},
    {&storm_fusion_channels, 35, 4, 0, {69, 221, 170}},
    {&vortex_composite_channels, -10, 0, 0, {13, 60, 55}},
    {&vortex_composite_channels, -40, -8, 0, {13, 60, 55}},
    {&vortex_composite_channels, 50, 0, 0, {240, 224, 58}},
    {&vortex_composite_channels, 12, 30, 0, {38, 211, 230}},  // u = 1 whatever the base
    {&vortex_composite_channels, 60, 45, 0, {38, 211, 230}},
    {&vortex_composite_channels, 20, 0, 0.025, {177, 14, 43}},
    {&vortex_composite_channels, 20, 10, -0.025, {30, 60, 156}},
    {&storm_fusion_channels, 0, 0, 0.05, {157, 0, 31}},
    {&storm_fusion_channels, 0, 0, -1e300, {19, 86, 202}},
    {&storm_fusion_channels, nan, 0, 0, {90, 90, 90}},
    {&storm_fusion_channels, 0, absent, 0, {90, 90, 90}},
    {&vortex_composite_channels, 0, 0, inf, {90, 90, 90}},
    {&vortex_composite_channels, absent, absent, absent, {90, 90, 90}},
};

TEST(FusedPixelColour, FixedChannels) {
    for (const FusedCase& c : fused_cases) {
        // An absent sample is printed as -999 in the trace, so a failing row can still be told
        // apart from the others.
        SCOPED_TRACE(testing::Message() << (c.channels == &storm_fusion_channels ? "storm-fusion " : "vortex ")
                                        << c.dbz.value_or(-999) << " " << c.w.value_or(-999) << " "
                                        << c.zeta.value_or(-999));
        const Rgb got = fused_pixel_colour(c.dbz, c.w, c.zeta, *c.channels);
        // All three channels are compared at once, so a failure shows the whole triple rather than
        // its first wrong channel.
        EXPECT_EQ((std::array{got.r, got.g, got.b}), c.want);
    }
}

}  // namespace
