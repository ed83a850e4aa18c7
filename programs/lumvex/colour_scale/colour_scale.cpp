#include "colour_scale/colour_scale.h"

#include <array>
#include <cmath>

#include "page_canvas/page_canvas.h"

namespace {

// Scale 8 repeats scale 7 and scale 14 repeats scale 10: each kind keeps its own row so the
// table reads by kind.
constexpr RampPoint updraft_ramp[] = {{0, {10, 14, 25}},      {0.12, {23, 55, 138}},  {0.3, {20, 178, 209}},
                                      {0.48, {55, 213, 121}}, {0.64, {249, 222, 58}}, {0.8, {238, 79, 43}},
                                      {1, {255, 250, 245}}};
constexpr RampPoint vorticity_ramp[] = {{0, {18, 43, 120}},     {0.25, {64, 150, 225}}, {0.49, {220, 235, 244}},
                                        {0.5, {246, 246, 241}}, {0.75, {235, 105, 72}}, {1, {130, 10, 38}}};
constexpr RampPoint cold_pool_ramp[] = {
    {0, {28, 44, 133}}, {0.3, {39, 152, 212}}, {0.55, {126, 215, 193}}, {0.75, {241, 241, 218}}, {1, {210, 74, 36}}};
constexpr RampPoint cape_ramp[] = {{0, {14, 18, 30}},     {0.2, {30, 70, 120}},  {0.4, {36, 160, 150}},
                                   {0.6, {200, 205, 80}}, {0.8, {238, 128, 36}}, {1, {206, 32, 40}}};
constexpr RampPoint cin_ramp[] = {
    {0, {245, 245, 240}}, {0.25, {196, 206, 224}}, {0.55, {120, 128, 176}}, {0.8, {66, 52, 124}}, {1, {24, 12, 48}}};
constexpr RampPoint level_height_ramp[] = {
    {0, {248, 226, 120}}, {0.25, {232, 142, 62}}, {0.5, {150, 96, 150}}, {0.75, {52, 96, 176}}, {1, {14, 22, 44}}};
constexpr RampPoint scalar_ramp[] = {
    {0, {17, 24, 60}}, {0.25, {40, 116, 180}}, {0.5, {43, 192, 166}}, {0.75, {239, 211, 61}}, {1, {181, 36, 50}}};
constexpr RampPoint helicity_ramp[] = {{0, {10, 14, 25}},      {0.0833, {28, 62, 110}}, {0.3333, {56, 170, 206}},
                                       {0.55, {235, 206, 66}}, {0.8, {228, 96, 44}},    {1, {255, 244, 238}}};
constexpr RampPoint swath_wind_ramp[] = {{0, {10, 14, 25}},        {0.3222, {37, 92, 165}},  {0.4222, {48, 176, 190}},
                                         {0.5556, {226, 206, 72}}, {0.6778, {233, 138, 44}}, {0.8222, {214, 48, 44}},
                                         {0.9889, {151, 18, 92}},  {1, {245, 238, 250}}};
constexpr RampPoint swath_vorticity_ramp[] = {
    {0, {10, 14, 25}}, {0.2, {46, 74, 150}}, {0.45, {72, 180, 190}}, {0.7, {238, 200, 62}}, {1, {150, 12, 40}}};
constexpr RampPoint swath_pressure_ramp[] = {
    {0, {120, 6, 40}}, {0.3, {216, 78, 48}}, {0.6, {238, 196, 84}}, {0.85, {96, 168, 204}}, {1, {10, 14, 25}}};

// By kind; the two reflectivity kinds use the dBZ steps instead.
constexpr std::array<ColourRamp, product_kind_count> ramps{{
    {},
    {},
    updraft_ramp,
    vorticity_ramp,
    cold_pool_ramp,
    cape_ramp,
    cin_ramp,
    level_height_ramp,
    level_height_ramp,
    scalar_ramp,
    helicity_ramp,
    swath_wind_ramp,
    swath_vorticity_ramp,
    swath_pressure_ramp,
    helicity_ramp,
}};

struct DbzStep {
    float from_dbz;
    Rgb colour;
};

constexpr DbzStep dbz_steps[] = {
    {5, {4, 233, 231}}, {10, {1, 159, 244}}, {15, {3, 0, 244}},   {20, {2, 253, 2}},    {25, {1, 197, 1}},
    {30, {0, 142, 0}},  {35, {253, 248, 2}}, {40, {229, 188, 0}}, {45, {253, 149, 0}},  {50, {253, 0, 0}},
    {55, {212, 0, 0}},  {60, {188, 0, 0}},   {65, {248, 0, 253}}, {70, {152, 84, 198}}, {75, {253, 253, 253}},
};

// From here on a binary64 rounds to an infinite binary32 (half-way between the largest
// binary32 and 2^128, where ties go to the even infinity). Converting such a value is
// undefined, so it is caught before the conversion.
constexpr double binary32_overflow_threshold = 0x1.ffffffp127;

// The steps are compared on the value rounded to binary32, so 4.9999998 already counts as 5.
Rgb dbz_step_colour(double dbz) {
    if (std::fabs(dbz) >= binary32_overflow_threshold) return page_colour::background;
    const float rounded = static_cast<float>(dbz);
    for (std::size_t i = std::size(dbz_steps); i-- > 0;) {
        if (rounded >= dbz_steps[i].from_dbz) return dbz_steps[i].colour;
    }
    return page_colour::background;
}

}  // namespace

// Every pixel of a map takes three of these, so the rounding is done here rather than by a
// library call: below 0.5 (or NaN) rounds to 0 or less, from 254.5 on to 255 or more, and in
// between adding 0.5 and cutting the fraction rounds halves away from zero exactly (the sum
// is exact, or it carries to the power of two that the rounding reaches too).
std::uint8_t mix_channel(std::uint8_t from, std::uint8_t to, double f) {
    const double c0 = from;
    const double mixed = c0 + (static_cast<double>(to) - c0) * f;
    if (!(mixed >= 0.5)) return 0;
    if (mixed >= 254.5) return 255;
    return static_cast<std::uint8_t>(mixed + 0.5);
}

namespace {

// ramp_colour, inlined into the loop over a row.
inline Rgb colour_on_ramp(ColourRamp ramp, double t) {
    for (std::size_t i = 1; i < ramp.size(); ++i) {
        const RampPoint& lower = ramp[i - 1];
        const RampPoint& upper = ramp[i];
        if (!(upper.position >= t)) continue;
        const double f =
            upper.position == lower.position ? 0.0 : (t - lower.position) / (upper.position - lower.position);
        return {mix_channel(lower.colour.r, upper.colour.r, f), mix_channel(lower.colour.g, upper.colour.g, f),
                mix_channel(lower.colour.b, upper.colour.b, f)};
    }
    return ramp.back().colour;
}

bool is_dbz_kind(ProductKind kind) {
    return kind == ProductKind::reflectivity || kind == ProductKind::reflectivity_level;
}

inline Rgb colour_on_scale(ColourRamp ramp, double value, double lo, double span) {
    if (!std::isfinite(value)) return page_colour::missing_sample;
    double t = (value - lo) / span;
    if (t < 0) t = 0;
    if (t > 1) t = 1;
    return colour_on_ramp(ramp, t);
}

}  // namespace

Rgb ramp_colour(ColourRamp ramp, double t) { return colour_on_ramp(ramp, t); }

Rgb scale_colour(ProductKind kind, double value, double lo, double hi) {
    if (!std::isfinite(value)) return page_colour::missing_sample;
    if (is_dbz_kind(kind)) return dbz_step_colour(value);
    return colour_on_scale(ramps[static_cast<std::size_t>(kind)], value, lo, hi - lo);
}

void scale_colours(ProductKind kind, std::span<const double> values, double lo, double hi, std::uint8_t* rgb) {
    const auto put = [&rgb](Rgb colour) {
        rgb[0] = colour.r;
        rgb[1] = colour.g;
        rgb[2] = colour.b;
        rgb += 3;
    };
    if (is_dbz_kind(kind)) {
        for (const double value : values)
            put(std::isfinite(value) ? dbz_step_colour(value) : page_colour::missing_sample);
        return;
    }
    const ColourRamp ramp = ramps[static_cast<std::size_t>(kind)];
    const double span = hi - lo;
    for (const double value : values)
        put(colour_on_scale(ramp, value, lo, span));
}
