#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "history_grads/fendrel_table.h"

// Which GrADS variables a history frame becomes: each carrier placed on one C-grid
// family by its extents, renamed where CM1's output names differ.

struct GridExtent {
    std::uint64_t nx = 0, ny = 0, nz = 0;
};

enum class GridFamily : std::uint8_t { s = 0, u = 1, v = 2, w = 3 };
inline constexpr std::array<GridFamily, 4> grid_families = {GridFamily::s, GridFamily::u, GridFamily::v, GridFamily::w};
std::string_view grid_family_letter(GridFamily family);

enum class VariableKind : std::uint8_t {
    plain,    // words copied as they stand
    profile,  // nz words, each repeated over the plane
};

struct ExportVariable {
    std::string name;
    std::string description;
    std::string units;
    std::string arena;
    std::uint64_t offset = 0;
    std::uint64_t levels = 0;  // 0 for a two-dimensional field
    std::uint64_t plane = 0;   // points of one horizontal plane of the family
    std::uint64_t words = 0;   // words read from the arena
    VariableKind kind = VariableKind::plain;
    std::uint64_t payload_nbytes = 0;  // bytes it adds to its family's data file
};

struct NotExported {
    std::string name;
    std::string stagger;
    std::vector<std::uint64_t> shape;
    std::string reason;
};

struct ExportPlan {
    std::array<std::vector<ExportVariable>, 4> families;  // by GridFamily; empty = absent
    std::vector<NotExported> not_exported;                // table order
};

Result<GridExtent> grid_extent(const std::vector<FieldTableRow>& rows);
Result<ExportPlan> plan_export(const std::vector<FieldTableRow>& rows, const GridExtent& grid);

// The exported name of a carrier: CM1's output name where it differs, else unchanged.
std::string_view exported_name(std::string_view carrier_name);

// "[40, 121, 120]"
std::string shape_text(const std::vector<std::uint64_t>& shape);
