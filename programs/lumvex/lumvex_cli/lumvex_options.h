#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The validated command line of lumvex, handed to the render driver. Paths keep the
// argument's bytes; every other text had its invalid UTF-8 replaced by U+FFFD.
struct LumvexOptions {
    std::string input;
    std::string format = "netcdf";  // netcdf, grads, cm1fhs or cm1fcp
    std::optional<std::string> decoder;
    std::optional<std::string> contract_sha256;
    std::string output;
    std::string product;
    std::vector<std::string> fields;  // in command-line order
    std::uint64_t nx = 0;
    std::uint64_t ny = 0;
    std::uint64_t nz = 1;
    std::optional<std::uint64_t> record;  // absent: the last record
    std::uint64_t level = 0;
    std::string label;
    std::optional<double> valid_seconds;  // finite, not below zero (-0 kept)
};

inline constexpr char lumvex_interface_name[] = "nimbrel-lumvex/v1";
