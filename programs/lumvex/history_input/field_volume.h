#pragma once

#include <cstdint>
#include <vector>

#include "base/large_bytes.h"
#include "base/result.h"

// One field of the selected record: nz x ny x nx values, z slowest (value (k, j, i) at
// (k * ny + j) * nx + i). Records reach hundreds of megabytes as binary64 and are written
// whole before they are read, so they live in large-buffer memory.
using FieldVolume = std::vector<double, LargeBytesAllocator<double>>;

// The levels of a field that are read and drawn: first .. first + count - 1 of its nz. A
// product drawn at --level needs that one plane, a column maximum every level.
struct LevelRun {
    std::uint64_t first = 0, count = 0;
};

// A volume of `count` zeros, or "needs a {N}-byte buffer, which this host did not give back"
// for the caller to put its context before.
inline Result<FieldVolume> new_field_volume(std::uint64_t count) {
    FieldVolume values;
    if (!try_reserve(values, count)) return fail(ungiven_buffer_text(saturating_nbytes(count, sizeof(double))));
    values.resize(static_cast<std::size_t>(count));
    return values;
}
