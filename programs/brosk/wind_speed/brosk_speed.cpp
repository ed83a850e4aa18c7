/*
 * Computes the horizontal wind speed at every mass point from the raw float words of the staggered
 * u and v carriers: the two x faces are averaged for u, the two y faces for v, and the speed is
 * the root of their squares. Results are written in k, j, i order while the maxima of the whole
 * volume and of level 0 are tracked. The first speed that is not finite stops the pass with its
 * indices, leaving earlier values written and later ones untouched.
 */
#include "wind_speed/brosk_speed.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace {

float word_value(std::uint32_t word) { return std::bit_cast<float>(word); }

std::string not_finite_error(std::uint64_t k, std::uint64_t j, std::uint64_t i) {
    return "mass-point wind speed at k=" + std::to_string(k) + ", j=" + std::to_string(j) + ", i=" +
           std::to_string(i) + " is not finite; rendering it would paint a non-physical plane as if it were model output";
}

}  // namespace

Result<SpeedMaxima> compute_mass_point_speed(const WindCarriers& wind, const MassGrid& grid, std::span<float> speed) {
    const std::uint64_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    // Starting at minus infinity lets the first speed always replace the maximum; every stored
    // speed is finite and not negative.
    float volume_max = -std::numeric_limits<float>::infinity();
    float level_0_max = -std::numeric_limits<float>::infinity();
    for (std::uint64_t k = 0; k < nz; ++k) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            // u rows hold nx + 1 words, so row (k, j) starts at (k x ny + j) x (nx + 1); a v level
            // holds ny + 1 rows of nx, so the face above is one row, nx words, further on.
            const std::uint32_t* const u_row = wind.u.data() + (k * ny + j) * (nx + 1);
            const std::uint32_t* const v_row = wind.v.data() + (k * (ny + 1) + j) * nx;
            const std::uint32_t* const v_next_row = v_row + nx;
            float* const out_row = speed.data() + (k * ny + j) * nx;
            for (std::uint64_t i = 0; i < nx; ++i) {
                const float u_sum = word_value(u_row[i]) + word_value(u_row[i + 1]);
                const float um = u_sum * 0.5f;
                const float v_sum = word_value(v_row[i]) + word_value(v_next_row[i]);
                const float vm = v_sum * 0.5f;
                const float um_squared = um * um;
                const float vm_squared = vm * vm;
                const float s = std::sqrt(um_squared + vm_squared);
                // Above the largest finite value or NaN: an overflowing sum or square ends here.
                if (!(std::fabs(s) <= std::numeric_limits<float>::max())) return fail(not_finite_error(k, j, i));
                out_row[i] = s;
                if (s > volume_max) volume_max = s;
                // The level-0 maximum only looks at k = 0 and stays at minus infinity when nz is
                // 0.
                if (k == 0 && s > level_0_max) level_0_max = s;
            }
        }
    }
    return SpeedMaxima{.volume = volume_max, .level_0 = level_0_max};
}
