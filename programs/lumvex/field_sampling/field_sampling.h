#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Between the model grid and the picture. A plane holds ny x nx values, cell (i, j) at
// j * nx + i, i west to east and j south to north; a volume holds nz planes, level k from
// k * nx * ny on. Source values are never changed.

// Each column's largest value over the levels, written to `maxima` (nx x ny values, which
// the caller sizes, so a grid too large for the host is refused where the plane is made).
// NaN never replaces a number and plus infinity wins; a column of NaN alone stays at minus
// infinity.
void column_maximum(std::span<const double> volume, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                    std::span<double> maxima);

// The display value of pixel (px, py) of a panel width x height pixels over the plane: the
// mean of four bilinear sub-samples between cell centres, at (px + 0.25 | 0.75, py + 0.25 |
// 0.75), pixel row 0 at the northern edge. Absent when a cell it reads is not finite (a cell
// of weight 0 is not read), when the grid is empty or overflows, or when the plane does not
// hold nx * ny values. A sample lies between the smallest and largest cell it read.
// Allocates nothing: it runs once per pixel and field.
std::optional<double> sample_bilinear_2x2(std::span<const double> plane, std::uint64_t nx, std::uint64_t ny,
                                          std::uint64_t px, std::uint64_t py, std::uint64_t width,
                                          std::uint64_t height);

// One axis of a sub-position: the two cells it lies between, the weight of the second
// (fraction) and of the first (1 - fraction).
struct AxisCells {
    std::uint64_t lower, upper;
    double fraction, rest;
};

// One pixel column or row on its axis: the sub-positions at + 0.25 and + 0.75, and the least
// of their four weights.
struct PixelAxis {
    AxisCells first, second;
    double least_weight;
};

// The sub-positions of a panel width x height pixels over an nx x ny grid, worked out once
// per panel instead of once per pixel. Empty, and every sample absent, when the grid is
// empty or overflows.
struct PanelSampling {
    std::uint64_t nx = 0, ny = 0;
    std::vector<PixelAxis> columns, rows;
};
PanelSampling plan_panel_sampling(std::uint64_t nx, std::uint64_t ny, std::uint64_t width, std::uint64_t height);

// The samples of pixel row py (< height), one per pixel column, each equal bit for bit to
// sample_bilinear_2x2's for that pixel; an absent sample is NaN. Allocates nothing.
void sample_panel_row(const PanelSampling& sampling, std::span<const double> plane, std::uint64_t py,
                      std::span<double> samples);
