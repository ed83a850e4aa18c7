#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "field_sampling/finite_range.h"
#include "lumvex_cli/lumvex_options.h"
#include "png/png.h"

// The texts a lumvex image carries, so that a picture found on its own still says what it
// shows, from which input and record, and what it does not claim.

// "[Some((MIN, MAX)), None, ...]" in the general float form.
std::string finite_ranges_text(std::span<const std::optional<FiniteRange>> ranges);

// The 12 to 15 pairs in their fixed order.
std::vector<PngTextPair> image_text_pairs(const LumvexOptions& options, std::uint64_t selected_record,
                                          std::span<const std::optional<FiniteRange>> ranges);
