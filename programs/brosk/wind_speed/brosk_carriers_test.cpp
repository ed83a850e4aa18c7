/*
 * Exercises the payload-side refusals of select_wind_carriers against one small contract whose u
 * and v shapes fit a mass grid with nx 2, ny 1 and nz 1. It then checks that a good payload comes
 * back as views.
 */
#include "wind_speed/brosk_carriers.h"

#include <gtest/gtest.h>

#include "sha256/sha256.h"

namespace {

ArraySpec spec(std::string name, std::vector<std::uint64_t> shape) {
    std::vector<std::int32_t> bounds;
    for (const std::uint64_t extent : shape) {
        bounds.push_back(0);
        // Bounds run from 0 to extent minus 1 on each axis, so an extent of 3 gives 0 and 2.
        bounds.push_back(static_cast<std::int32_t>(extent) - 1);
    }
    return *new_array_spec(std::move(name), "wind", "m s-1", "face", bounds, std::move(shape));
}

// A decoded checkpoint always carries one payload array for each array spec, with that spec's word
// count; the payload checks stand for a result that breaks that promise.
TEST(SelectWindCarriers, RefusesPayloadsThatBreakTheContract) {
    const ForecastContract contract = *new_forecast_contract(
        "p", sha256_hex("c"), sha256_hex("e"), {spec("u", {1, 1, 3}), spec("v", {1, 2, 2})}, {}, {});
    // Here u needs 3 words and v needs 4; five serves the too-long case.
    const std::vector<std::uint32_t> three(3), four(4), five(5);
    // In the u short case the first u, with four words, is the one taken, so the later correct u
    // does not rescue it.
    const struct {
        std::string_view what;
        std::vector<ArrayCarrier> arrays;
        std::string_view message;
    } cases[] = {
        {"u absent", {{"v", four}}, "checkpoint payload carries no array u"},
        {"v absent", {{"u", three}}, "checkpoint payload carries no array v"},
        {"u short", {{"u", four}, {"v", four}, {"u", three}}, "checkpoint momentum payload length disagrees with its declared shape"},
        {"v long", {{"u", three}, {"v", five}}, "checkpoint momentum payload length disagrees with its declared shape"},
    };
    const MassGrid grid{.nx = 2, .ny = 1, .nz = 1};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<WindCarriers> wind = select_wind_carriers(contract, c.arrays, "u", "v", grid);
        ASSERT_FALSE(wind.has_value());
        EXPECT_EQ(wind.error(), c.message);
    }
    // v is listed before u to show that arrays are found by name, not by position.
    const std::vector<ArrayCarrier> arrays = {{"v", four}, {"u", three}};
    const Result<WindCarriers> wind = select_wind_carriers(contract, arrays, "u", "v", grid);
    ASSERT_TRUE(wind.has_value()) << wind.error();
    EXPECT_EQ(wind->u.data(), arrays[1].words.data());  // a view, not a copy
}

}  // namespace
