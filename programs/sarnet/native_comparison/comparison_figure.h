#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_comparison/figure_raster.h"
#include "native_comparison/native_comparison.h"
#include "scientific/scientific_state.h"

// The comparison figure: tha of the regenerated state and its ULP classes against the
// capture on the level where they differ most, the scope, base-state and wind verdicts,
// and one log-scale bar of mismatching words a field.

struct ThaSlice {
    std::int32_t level = 1;            // k*: the first level with the most differing (i, j)
    std::uint64_t mismatch_count = 0;  // differing words of that level's interior
};

// Over the interior columns 1..120 x 1..120 of levels 1..40. `native_bytes` holds the
// capture's tha, 4 little-endian bytes a word of tha's allocation.
ThaSlice select_tha_slice(const ScientificField& tha, std::string_view native_bytes);

// Paints the whole page for tha and its native bytes (already checked to cover the
// allocation) and the comparisons in state order.
RasterCanvas draw_comparison_figure(const ScientificField& tha, std::string_view native_tha_bytes,
                                    std::span<const FieldComparison> comparisons);

// Reads the capture's tha again, draws the page and writes it as a new PNG file (0666, no
// sync; one that could not be written whole is removed). Returns the SHA-256 hex of the
// PNG bytes. Refusals read "I/O error: {}".
Result<std::string> render_comparison_figure(const std::vector<ScientificField>& fields,
                                             std::span<const FieldComparison> comparisons,
                                             std::string_view capture_directory, std::string_view output_path);
