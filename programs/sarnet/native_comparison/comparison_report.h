#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "native_comparison/native_comparison.h"

// comparison.json, written by hand from fixed line templates (two-space indentation,
// fixed key order): JSON, but not canonical JSON.

// A finite value as one digit, a point, `digits` digits (correctly rounded, ties to even),
// "e" and the unpadded exponent: 1.250000000e-3, 0.00000000000000000e0.
std::string exponent_form(double value, int digits);

// The report's max_abs: exponent form with 17 digits, or null when infinite.
std::string max_abs_json(double value);

// {"words":N,"exact_bits":N,"max_ulp":N,"max_abs":X,"non_finite_mismatches":N}
std::string region_stats_json(const RegionStats& stats);

std::string comparison_report_text(std::span<const FieldComparison> comparisons);

// The extents written as [ni, nj, nk].
std::string shape_ijk_text(const FieldBounds& bounds);

// Creates the report new (0666, no sync) and returns the SHA-256 hex of its text; a
// report that could not be written whole is removed. Refusals read "I/O error: {}".
Result<std::string> write_comparison_report(std::span<const FieldComparison> comparisons, std::string_view path);
