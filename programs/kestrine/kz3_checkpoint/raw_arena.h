#pragma once

#include <span>
#include <string_view>

#include "base/result.h"
#include "forecast/carrier_arena.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// Reads a raw arena (little-endian float32 words of every contract array, back to back)
// in one pass into one buffer, hashing and scanning it as it lands; the carriers, one per
// array spec, are views into that buffer. The file must be a regular non-symlink file of
// exactly the contract's byte total whose SHA-256 equals raw_sha.
Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs, std::string_view raw_sha);
