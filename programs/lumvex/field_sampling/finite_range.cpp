/*
 * Scans once, skipping non-finite values; the first finite value sets both bounds, and later ones
 * replace a bound only when strictly beyond it.
 */
#include "field_sampling/finite_range.h"

#include <cmath>

std::optional<FiniteRange> finite_range(std::span<const double> plane) {
    std::optional<FiniteRange> range;
    for (const double v : plane) {
        if (!std::isfinite(v)) continue;
        if (!range) {
            range = FiniteRange{v, v};
            continue;
        }
        if (v < range->min) range->min = v;
        if (v > range->max) range->max = v;
    }
    return range;
}
