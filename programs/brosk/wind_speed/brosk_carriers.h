#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// The two horizontal wind carriers of an Arakawa C grid, taken from a decoded checkpoint:
// u on the x faces, shape [nz, ny, nx + 1]; v on the y faces, shape [nz, ny + 1, nx].

struct MassGrid {
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 0;
};

// Views into the checkpoint's words; valid while the checkpoint lives.
struct WindCarriers {
    std::span<const std::uint32_t> u;
    std::span<const std::uint32_t> v;
};

// The shape of the first array spec named `name`, or "checkpoint contract declares no array {}".
Result<std::vector<std::uint64_t>> contract_array_shape(const ForecastContract& contract, std::string_view name);

// Contract shapes of u then v, the C-grid x-face and y-face checks, the payload arrays of
// both names and their word counts, in that order.
Result<WindCarriers> select_wind_carriers(const ForecastContract& contract, std::span<const ArrayCarrier> arrays,
                                          std::string_view u_name, std::string_view v_name, const MassGrid& grid);
