#pragma once

#include <span>

#include "product_kind/product_kind.h"
#include "raster/raster_canvas.h"

// Field values to map colours: the NWS dBZ steps for the two reflectivity kinds, a fixed
// piecewise-linear ramp over the legend range for every other kind.

struct RampPoint {
    double position;  // 0..1, rising along the ramp
    Rgb colour;
};

// Control points from position 0 to position 1.
using ColourRamp = std::span<const RampPoint>;

// Colour of a map pixel or colour-bar column for `value`, on the scale of `kind`; lo and
// hi are the kind's legend range (the dBZ steps ignore them). NaN and infinities are grey.
Rgb scale_colour(ProductKind kind, double value, double lo, double hi);

// scale_colour of each value, written as R, G, B bytes from rgb on: a row of a map, with the
// kind's scale looked up once for the row.
void scale_colours(ProductKind kind, std::span<const double> values, double lo, double hi, std::uint8_t* rgb);

// The ramp's colour at t: on the first segment whose upper position is at least t, each
// channel interpolated and rounded; past the last point (or for a NaN t) the last colour.
Rgb ramp_colour(ColourRamp ramp, double t);

// One channel moved the fraction f of the way from `from` to `to`, rounded half away from
// zero and kept within 0..255. The ramps interpolate with it and the fused pages tint.
std::uint8_t mix_channel(std::uint8_t from, std::uint8_t to, double f);
