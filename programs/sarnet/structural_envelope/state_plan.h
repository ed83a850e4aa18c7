#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "json/json.h"
#include "structural_envelope/plan_grid.h"

// The structural state plan: an allocation contract, not data. It fixes which ten core
// carriers the model port allocates in v1, on which sealed grid, where each one's confirmed
// interior lies, which sentinel words stand inside and outside it, and which state families
// are deferred behind named gates. Everything is fixed except config_sha256 and the lane.

inline constexpr std::string_view structural_claim_limit =
    "layout/interior-sentinel self-test only; not CM1 base-state or perturbation initialization, CUDA "
    "residency, a native oracle, or forecast output";

// The fixed per-position values of one plan field; `stagger` is what its geometry must say.
struct FieldTemplate {
    std::string_view name, meaning, units, stagger, live_region_policy, persistence, output_name;
};

inline constexpr std::size_t plan_field_count = 10;
extern const std::array<FieldTemplate, plan_field_count> field_templates;

struct StatePlan {
    std::array<FieldGeometry, plan_field_count> fields{};
    std::uint64_t total_nbytes = 0;
};

Result<StatePlan> parse_state_plan(const JsonValue& plan);
Result<void> parse_deferred_families(const JsonValue& families);
Result<FieldGeometry> parse_plan_field(const JsonValue& field, const FieldTemplate& field_template,
                                       const PlanGrid& grid);
