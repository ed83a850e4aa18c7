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

namespace {

PixelAxis pixel_axis(double first_g, double second_g, std::uint64_t n) {
    const AxisCells first = axis_cells(first_g, n);
    const AxisCells second = axis_cells(second_g, n);
    return {first, second, std::min({first.fraction, first.rest, second.fraction, second.rest})};
}

}  // namespace

PanelSampling plan_panel_sampling(std::uint64_t nx, std::uint64_t ny, std::uint64_t width, std::uint64_t height) {
    PanelSampling sampling;
    if (!grid_is_sampled(nx, ny)) return sampling;
    sampling.nx = nx;
    sampling.ny = ny;
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double fnx = static_cast<double>(nx);
    const double fny = static_cast<double>(ny);
    // The positions as the reference works them out for each pixel.
    const auto gx = [&](std::uint64_t px, double offset) { return (static_cast<double>(px) + offset) / w * fnx - 0.5; };
    const auto gy = [&](std::uint64_t py, double offset) {
        return (1 - (static_cast<double>(py) + offset) / h) * fny - 0.5;
    };
    sampling.columns.reserve(width);
    for (std::uint64_t px = 0; px < width; ++px)
        sampling.columns.push_back(pixel_axis(gx(px, 0.25), gx(px, 0.75), nx));
    sampling.rows.reserve(height);
    for (std::uint64_t py = 0; py < height; ++py)
        sampling.rows.push_back(pixel_axis(gy(py, 0.25), gy(py, 0.75), ny));
    return sampling;
}

namespace {

// The four plane rows a pixel row reads: below and above each of its two sub-positions.
struct RowCells {
    const double* first_lower;
    const double* first_upper;
    const double* second_lower;
    const double* second_upper;
};

// sub_sample over rows of the plane found once per pixel row: the same weights, the same
// cells read and skipped, the same order of additions. False when a cell read is not finite.
bool checked_sub_sample(const double* lower_row, const double* upper_row, const AxisCells& x, const AxisCells& y,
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

// The reference's steps for one pixel, each cell checked as it is read.
double checked_sample(const RowCells& rows, const PixelAxis& x, const PixelAxis& y) {
    SampleCells read;
    double subs[4];
    if (!checked_sub_sample(rows.first_lower, rows.first_upper, x.first, y.first, read, subs[0]) ||
        !checked_sub_sample(rows.first_lower, rows.first_upper, x.second, y.first, read, subs[1]) ||
        !checked_sub_sample(rows.second_lower, rows.second_upper, x.first, y.second, read, subs[2]) ||
        !checked_sub_sample(rows.second_lower, rows.second_upper, x.second, y.second, read, subs[3])) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sample = 0.25 * (((subs[0] + subs[1]) + subs[2]) + subs[3]);
    if (sample < read.lowest) sample = read.lowest;
    if (sample > read.highest) sample = read.highest;
    return sample;
}

// One sub-position whose four weights are all above 0: every cell is read and added, in the
// reference's order.
inline double full_sub_sample(const double* lower_row, const double* upper_row, const AxisCells& x,
                              const AxisCells& y) {
    return ((x.rest * y.rest * lower_row[x.lower] + x.fraction * y.rest * lower_row[x.upper]) +
            x.rest * y.fraction * upper_row[x.lower]) +
           x.fraction * y.fraction * upper_row[x.upper];
}

inline void widen_range(const double* row, const AxisCells& x, double& lowest, double& highest) {
    lowest = std::min({lowest, row[x.lower], row[x.upper]});
    highest = std::max({highest, row[x.lower], row[x.upper]});
}

// The sample of a pixel whose sixteen weights are all above 0 (the least column weight times
// the least row weight is, and rounding keeps products in order). A finite total shows that
// every cell was finite and no sum overflowed, as a non-finite cell or sum stays non-finite
// to the end; otherwise the pixel takes the checked road. The range of the first
// sub-position's cells, all of which are read, mostly settles the hold at once: a sample
// within it is within the range of every cell read.
double full_sample(const RowCells& rows, const PixelAxis& x, const PixelAxis& y) {
    const double total = ((full_sub_sample(rows.first_lower, rows.first_upper, x.first, y.first) +
                           full_sub_sample(rows.first_lower, rows.first_upper, x.second, y.first)) +
                          full_sub_sample(rows.second_lower, rows.second_upper, x.first, y.second)) +
                         full_sub_sample(rows.second_lower, rows.second_upper, x.second, y.second);
    if (!std::isfinite(total)) return checked_sample(rows, x, y);
    const double sample = 0.25 * total;
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    widen_range(rows.first_lower, x.first, lowest, highest);
    widen_range(rows.first_upper, x.first, lowest, highest);
    if (sample >= lowest && sample <= highest) return sample;
    widen_range(rows.first_lower, x.second, lowest, highest);
    widen_range(rows.first_upper, x.second, lowest, highest);
    widen_range(rows.second_lower, x.first, lowest, highest);
    widen_range(rows.second_upper, x.first, lowest, highest);
    widen_range(rows.second_lower, x.second, lowest, highest);
    widen_range(rows.second_upper, x.second, lowest, highest);
    return std::clamp(sample, lowest, highest);
}

}  // namespace

void sample_panel_row(const PanelSampling& sampling, std::span<const double> plane, std::uint64_t py,
                      std::span<double> samples) {
    const std::uint64_t nx = sampling.nx;
    if (nx == 0 || plane.size() != nx * sampling.ny) {
        std::fill(samples.begin(), samples.end(), std::numeric_limits<double>::quiet_NaN());
        return;
    }
    if (samples.size() != sampling.columns.size() || py >= sampling.rows.size()) {
        fatal_invariant("sample_panel_row: row " + std::to_string(py) + " of " + std::to_string(samples.size()) +
                        " samples is not on a panel of " + std::to_string(sampling.columns.size()) + "x" +
                        std::to_string(sampling.rows.size()));
    }
    const PixelAxis& y = sampling.rows[py];
    const RowCells rows{plane.data() + y.first.lower * nx, plane.data() + y.first.upper * nx,
                        plane.data() + y.second.lower * nx, plane.data() + y.second.upper * nx};
    for (std::size_t px = 0; px < samples.size(); ++px) {
        const PixelAxis& x = sampling.columns[px];
        samples[px] = x.least_weight * y.least_weight > 0 ? full_sample(rows, x, y) : checked_sample(rows, x, y);
    }
}
