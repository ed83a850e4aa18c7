#pragma once

#include <vector>

#include "base/large_bytes.h"

// One field of the selected record: nz x ny x nx values, z slowest (value (k, j, i) at
// (k * ny + j) * nx + i). Records reach hundreds of megabytes as binary64 and are written
// whole before they are read, so they live in large-buffer memory.
using FieldVolume = std::vector<double, LargeBytesAllocator<double>>;
