#pragma once

#include <optional>
#include <span>

// The extent of a displayed plane's finite values: the image's FiniteRanges text and the
// scalar product's legend.
struct FiniteRange {
    double min = 0, max = 0;
};

// Minimum and maximum of a plane's finite values, compared strictly from the first finite
// value (so between -0.0 and 0.0 the first met stays); absent when none is finite.
std::optional<FiniteRange> finite_range(std::span<const double> plane);
