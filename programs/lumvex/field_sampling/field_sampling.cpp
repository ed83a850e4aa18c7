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

// g is the position in cell-centre coordinates, limited to 0 .. n - 1 so the outer half
// cell repeats the edge cell.
AxisCells axis_cells(double g, std::uint64_t n) {
    const double last = static_cast<double>(n - 1);
    if (!(g >= 0)) g = 0;
    if (g > last) g = last;
    const double lower = std::floor(g);
    const auto i0 = static_cast<std::uint64_t>(lower);
    const double fraction = g - lower;
    return {i0, i0 + 1 < n ? i0 + 1 : n - 1, fraction, 1 - fraction};
}

bool grid_is_sampled(std::uint64_t nx, std::uint64_t ny) {
    return nx != 0 && ny != 0 && nx <= std::numeric_limits<std::uint64_t>::max() / ny;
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
    if (!grid_is_sampled(nx, ny) || plane.size() != nx * ny) return std::nullopt;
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

PanelSampling plan_panel_sampling(std::uint64_t nx, std::uint64_t ny, std::uint64_t width, std::uint64_t height) {
    PanelSampling sampling;
    if (!grid_is_sampled(nx, ny)) return sampling;
    sampling.nx = nx;
    sampling.ny = ny;
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double fnx = static_cast<double>(nx);
    const double fny = static_cast<double>(ny);
    sampling.columns.reserve(2 * width);
    for (std::uint64_t px = 0; px < width; ++px) {
        for (const double offset : {0.25, 0.75})
            sampling.columns.push_back(axis_cells((static_cast<double>(px) + offset) / w * fnx - 0.5, nx));
    }
    sampling.rows.reserve(2 * height);
    for (std::uint64_t py = 0; py < height; ++py) {
        for (const double offset : {0.25, 0.75})
            sampling.rows.push_back(axis_cells((1 - (static_cast<double>(py) + offset) / h) * fny - 0.5, ny));
    }
    return sampling;
}

namespace {

// sub_sample over two rows of the plane found once per pixel row: the same weights, the same
// cells read and skipped, the same order of additions. False when a cell read is not finite.
bool row_sub_sample(const double* lower_row, const double* upper_row, const AxisCells& x, const AxisCells& y,
                    SampleCells& read, double& sum) {
    const double weights[4] = {x.rest * y.rest, x.fraction * y.rest, x.rest * y.fraction, x.fraction * y.fraction};
    const double* const cells[4] = {lower_row + x.lower, lower_row + x.upper, upper_row + x.lower, upper_row + x.upper};
    bool is_summed = false;
    for (int n = 0; n < 4; ++n) {
        if (!(weights[n] > 0)) continue;
        const double v = *cells[n];
        if (!std::isfinite(v)) return false;
        if (v < read.lowest) read.lowest = v;
        if (v > read.highest) read.highest = v;
        const double term = weights[n] * v;
        sum = is_summed ? sum + term : term;
        is_summed = true;
    }
    return is_summed;
}

}  // namespace

void sample_panel_row(const PanelSampling& sampling, std::span<const double> plane, std::uint64_t py,
                      std::span<double> samples) {
    const std::uint64_t nx = sampling.nx;
    if (nx == 0 || plane.size() != nx * sampling.ny) {
        std::fill(samples.begin(), samples.end(), std::numeric_limits<double>::quiet_NaN());
        return;
    }
    if (samples.size() * 2 != sampling.columns.size() || py * 2 >= sampling.rows.size()) {
        fatal_invariant("sample_panel_row: row " + std::to_string(py) + " of " + std::to_string(samples.size()) +
                        " samples is not on a panel of " + std::to_string(sampling.columns.size() / 2) + "x" +
                        std::to_string(sampling.rows.size() / 2));
    }
    const AxisCells& near_y = sampling.rows[2 * py];  // y + 0.25
    const AxisCells& far_y = sampling.rows[2 * py + 1];
    const double* const near_lower = plane.data() + near_y.lower * nx;
    const double* const near_upper = plane.data() + near_y.upper * nx;
    const double* const far_lower = plane.data() + far_y.lower * nx;
    const double* const far_upper = plane.data() + far_y.upper * nx;
    for (std::size_t px = 0; px < samples.size(); ++px) {
        const AxisCells& left_x = sampling.columns[2 * px];  // x + 0.25
        const AxisCells& right_x = sampling.columns[2 * px + 1];
        SampleCells read;
        double subs[4];
        if (!row_sub_sample(near_lower, near_upper, left_x, near_y, read, subs[0]) ||
            !row_sub_sample(near_lower, near_upper, right_x, near_y, read, subs[1]) ||
            !row_sub_sample(far_lower, far_upper, left_x, far_y, read, subs[2]) ||
            !row_sub_sample(far_lower, far_upper, right_x, far_y, read, subs[3])) {
            samples[px] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        double sample = 0.25 * (((subs[0] + subs[1]) + subs[2]) + subs[3]);
        if (sample < read.lowest) sample = read.lowest;
        if (sample > read.highest) sample = read.highest;
        samples[px] = sample;
    }
}
