#include "field_sampling/field_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/fatal.h"

void column_maximum(std::span<const double> volume, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                    std::span<double> maxima) {
    const std::uint64_t plane_values = nx * ny;
    if (volume.size() != plane_values * nz || maxima.size() != plane_values) {
        fatal_invariant("column_maximum: a volume of " + std::to_string(volume.size()) + " values is not " +
                        std::to_string(nz) + " planes of " + std::to_string(plane_values) + " for " +
                        std::to_string(maxima.size()) + " maxima");
    }
    std::fill(maxima.begin(), maxima.end(), -std::numeric_limits<double>::infinity());
    for (std::uint64_t k = 0; k < nz; ++k) {
        const double* level = volume.data() + k * plane_values;
        for (std::uint64_t n = 0; n < plane_values; ++n) {
            // The result is never NaN (it starts at minus infinity and only takes a v that
            // compares greater), so this one test is the whole rule.
            if (level[n] > maxima[n]) maxima[n] = level[n];
        }
    }
}

namespace {

// One axis of a sub-sample: the two cells it lies between and the weight of the second.
struct AxisCells {
    std::uint64_t lower, upper;
    double fraction;
};

// g is the position in cell-centre coordinates, limited to 0 .. n - 1 so the outer half
// cell repeats the edge cell.
AxisCells axis_cells(double g, std::uint64_t n) {
    const double last = static_cast<double>(n - 1);
    if (!(g >= 0)) g = 0;
    if (g > last) g = last;
    const double lower = std::floor(g);
    const auto i0 = static_cast<std::uint64_t>(lower);
    return {i0, i0 + 1 < n ? i0 + 1 : n - 1, g - lower};
}

struct SampleCells {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
};

// The four weighted cells of one sub-position, added left to right; a cell whose weight is
// not above 0 is neither read nor added. Absent when a cell read is not finite.
std::optional<double> sub_sample(std::span<const double> plane, std::uint64_t nx, AxisCells x, AxisCells y,
                                 SampleCells& read) {
    const double weights[4] = {(1 - x.fraction) * (1 - y.fraction), x.fraction * (1 - y.fraction),
                               (1 - x.fraction) * y.fraction, x.fraction * y.fraction};
    const std::uint64_t cells[4] = {y.lower * nx + x.lower, y.lower * nx + x.upper, y.upper * nx + x.lower,
                                    y.upper * nx + x.upper};
    std::optional<double> sum;
    for (int n = 0; n < 4; ++n) {
        if (!(weights[n] > 0)) continue;
        const double v = plane[cells[n]];
        if (!std::isfinite(v)) return std::nullopt;
        if (v < read.lowest) read.lowest = v;
        if (v > read.highest) read.highest = v;
        const double term = weights[n] * v;
        sum = sum ? *sum + term : term;
    }
    return sum;
}

}  // namespace

std::optional<double> sample_bilinear_2x2(std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
                                          std::uint64_t px, std::uint64_t py, std::uint64_t width,
                                          std::uint64_t height) {
    if (nx == 0 || ny == 0 || nx > std::numeric_limits<std::uint64_t>::max() / ny) return std::nullopt;
    if (plane.size() != nx * ny) return std::nullopt;
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double fnx = static_cast<double>(nx);
    const double fny = static_cast<double>(ny);
    const double x = static_cast<double>(px);
    const double y = static_cast<double>(py);
    // Sub-samples are added in this order: (y + 0.25, x + 0.25), (y + 0.25, x + 0.75),
    // (y + 0.75, x + 0.25), (y + 0.75, x + 0.75); the order can move the last bit.
    SampleCells read;
    double total = 0;
    for (int n = 0; n < 4; ++n) {
        const double sx = x + (n % 2 == 0 ? 0.25 : 0.75);
        const double sy = y + (n < 2 ? 0.25 : 0.75);
        const AxisCells cx = axis_cells((sx / w) * fnx - 0.5, nx);
        const AxisCells cy = axis_cells((1 - sy / h) * fny - 0.5, ny);
        const std::optional<double> sub = sub_sample(plane, nx, cx, cy, read);
        if (!sub) return std::nullopt;
        total = n == 0 ? *sub : total + *sub;
    }
    // Rounding can carry the mean an ulp past the cells it came from (about one sample in
    // seven on a constant plane); held to them, every sample stays within its local extrema.
    double sample = 0.25 * total;
    if (sample < read.lowest) sample = read.lowest;
    if (sample > read.highest) sample = read.highest;
    return sample;
}
