#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "kz3_checkpoint/checkpoint_profile.h"

// The carrier inventory "kz3.forecast-checkpoint-carriers/v1": which float32 carriers a
// checkpoint holds and their shapes, as a function of the profile and the crop extents.

enum class ShapeClass : std::uint8_t {
    cell,
    x_face,
    y_face,
    z_face,
    packed,
    surface,
    west_east_plane,
    south_north_plane
};

// One carrier of one profile, with its texts resolved (family name and packed texts filled in).
struct CarrierDeclaration {
    std::string name;
    std::string meaning;
    std::string units;
    std::string stagger;
    std::vector<std::uint64_t> shape;  // slowest axis first
};

inline constexpr std::uint64_t source_nz = 75;
inline constexpr std::uint64_t source_ny = 300;
inline constexpr std::uint64_t source_nx = 300;

// The carriers of a profile for a crop of ny rows and nx columns, in name byte order
// (the contract order and the raw arena order).
std::vector<CarrierDeclaration> carrier_declarations(CheckpointProfile profile, std::uint64_t ny, std::uint64_t nx);

// Byte counts of the carriers and of their raw arena (total_array_nbytes over the contract's
// array specs): "KZ3 carrier {} shape overflows", "KZ3 carrier byte count overflows" from 2^62
// elements on, "KZ3 arena byte total overflows".
inline constexpr ArrayByteRule kz3_carrier_bytes{(std::uint64_t{1} << 62) - 1, "KZ3 carrier {} shape overflows",
                                                 "KZ3 carrier byte count overflows", "KZ3 arena byte total overflows"};
