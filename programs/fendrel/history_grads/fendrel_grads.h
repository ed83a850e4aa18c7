#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "history_grads/fendrel_plan.h"

// The GrADS pair of one family: the data file (the variables' words back to back) and its
// descriptor in CM1 r21.1 output_format=1 form.

struct FamilyGrid {
    std::uint64_t x_extent = 0, y_extent = 0, z_extent = 0;
    double x_start = 0, y_start = 0, z_start = 0;
    double dx = 0, dy = 0, dz = 0;
};

FamilyGrid family_grid(GridFamily family, const GridExtent& grid, double dx, double dy, double dz);

// One digit, a point, six digits, "e" and the exponent without plus sign or leading
// zeros: 2.500000e1, 0.000000e0, 5.000000e-2.
std::string exponent_text(double value);

std::string descriptor_text(const FamilyGrid& grid, const std::vector<ExportVariable>& variables,
                            std::string_view data_file_name);

// Writes the family's data file; returns its byte count.
Result<std::uint64_t> write_family_data(const std::string& data_path, const std::vector<ExportVariable>& variables);

Result<void> write_descriptor(const std::string& descriptor_path, std::string_view text);
