#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// Reads a raw arena (little-endian float32 words of every contract array, back to back)
// in one pass, hashing as it goes, and cuts it into one carrier per array spec.
// The file must be a regular non-symlink file of exactly the contract's byte total whose
// SHA-256 equals raw_sha.
Result<std::vector<ArrayCarrier>> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                                 std::string_view raw_sha);
