#pragma once

#include <span>

#include "base/result.h"
#include "wind_speed/brosk_carriers.h"

// Horizontal wind speed at the mass points, in binary32 with every operation rounded:
// um = (u[k][j][i] + u[k][j][i+1]) x 0.5, vm = (v[k][j][i] + v[k][j+1][i]) x 0.5,
// s = sqrt(um x um + vm x vm). The build keeps the compiler from fusing the multiply and
// the add, and nothing here widens to binary64.

struct SpeedMaxima {
    float volume = 0;   // largest speed of the whole volume
    float level_0 = 0;  // largest speed of level k = 0
};

// Writes s(k, j, i) at (k x ny + j) x nx + i of `speed` (nz x ny x nx values, checked by
// the caller). A speed that is infinite or NaN stops the pass with "mass-point wind speed
// at k={}, j={}, i={} is not finite; ..."; nothing is clamped.
Result<SpeedMaxima> compute_mass_point_speed(const WindCarriers& wind, const MassGrid& grid, std::span<float> speed);
