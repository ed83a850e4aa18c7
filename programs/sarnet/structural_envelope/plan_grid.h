#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// The sealed grid a structural state plan lives on, and where each carrier sits in it. In
// v1 nothing here is free: the plan's lane picks one of three grid profiles, the halo is
// 3, 3, 1, and every bound, extent, slice and byte count follows from the profile and the
// carrier's stagger.

enum class PlanLane : std::uint8_t { product, native_context, dry_dycore };

struct LaneProfile {
    PlanLane lane;
    std::string_view name;
    std::int64_t nx, ny, nz;
    std::array<double, 3> spacing_m_xyz;
};

inline constexpr LaneProfile lane_profiles[] = {
    {PlanLane::product, "product", 120, 120, 40, {1000.0, 1000.0, 500.0}},
    {PlanLane::native_context, "native-context", 120, 120, 40, {1000.0, 1000.0, 500.0}},
    {PlanLane::dry_dycore, "dry-dycore", 16, 16, 16, {1000.0, 1000.0, 1000.0}},
};

std::optional<PlanLane> plan_lane_named(std::string_view name);
const LaneProfile& lane_profile(PlanLane lane);

struct PlanGrid {
    std::int64_t nx = 0, ny = 0, nz = 0;
    std::int64_t hx = 3, hy = 3, hz = 1;
};

// A 0-based, stop-exclusive range of one axis within the allocation.
struct SliceRange {
    std::uint64_t start = 0;
    std::uint64_t stop = 0;
};

// What the sentinel policy needs of one carrier: its allocation, in z, y, x order, and
// the confirmed interior inside it.
struct FieldGeometry {
    std::array<std::uint64_t, 3> shape_zyx{};
    std::array<SliceRange, 3> slices_zyx{};
    std::uint64_t nbytes = 0;
};

Result<PlanGrid> parse_plan_grid(const JsonValue& grid, PlanLane lane);
Result<void> parse_grid_coordinates(const JsonValue& coordinates, const PlanGrid& grid);
Result<void> parse_stagger_geometry(const JsonValue& stagger_geometry, const PlanGrid& grid);
// `stagger` is "scalar", "x-face", "y-face" or "z-face"; `label` names the object in messages.
Result<FieldGeometry> parse_field_geometry(const JsonValue& geometry, std::string_view stagger, std::string_view label,
                                           const PlanGrid& grid);
