#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"

// The record every field is drawn from. Each field's value count must be a whole, non-zero
// number of nz x ny x nx slabs; the record asked for (else each field's last) must exist in
// every field, and without an explicit record all fields must end on the same one.
Result<std::uint64_t> select_record(std::span<const std::uint64_t> field_value_counts, std::uint64_t nx,
                                    std::uint64_t ny, std::uint64_t nz, std::optional<std::uint64_t> record);

// nx x ny x nz, or "declared grid size overflows usize".
Result<std::uint64_t> grid_slab_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);
