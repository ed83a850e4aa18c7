/*
 * Validates a structural state plan JSON object against fixed expectations and derives the
 * geometry and byte count of each carrier. parse_state_plan drives the checks in a fixed order:
 * the exact key set, the identity strings and lane, the four deferred families in table order, the
 * grid for that lane, and then the ten fields. Each field is paired by position with
 * field_templates and checked by parse_plan_field. Nearly every text must equal a constant. Only
 * config_sha256, which may be any well-formed hex digest, and the lane, which may be any name
 * plan_lane_named accepts, can vary. Each check returns on its first mismatch, so the message
 * names the earliest offending member in check order.
 */
#include "structural_envelope/state_plan.h"

#include <string>

#include "base/messages.h"
#include "deployment/pins.h"
#include "json/json_access.h"
#include "structural_envelope/plan_accessors.h"

namespace {

// One expected row of deferred_state_families. native_names views one of the static name arrays
// below, so the table owns no storage and stays constexpr.
struct DeferredFamily {
    std::string_view name, gate, reason;
    std::span<const std::string_view> native_names;
};

constexpr std::string_view grid_family_names[] = {"xh",  "xf",   "yh",   "yf",  "zh",  "zf",  "mh",
                                                  "rmh", "mf",   "rmf",  "pi0", "rho0", "prs0", "th0",
                                                  "qv0", "rr0",  "rf0",  "u0",  "v0"};
constexpr std::string_view moisture_family_names[] = {"qa", "q3d", "qten", "qpten", "qtten", "qvten", "qcten"};
constexpr std::string_view tke_family_names[] = {"tkea", "tke3d", "tketen", "kmh", "kmv", "khh", "khv"};
constexpr std::string_view instrument_family_names[] = {"uten",   "uten1",  "vten",   "vten1",  "wten",
                                                        "wten1",  "ppten",  "thten",  "thten1", "radbcw",
                                                        "radbce", "radbcs", "radbcn", "nrk",    "acoustic_substep"};

// The expected deferred_state_families rows, in the order the JSON array must list them.
// parse_deferred_families compares JSON row i with entry i, so reordering this table changes which
// plans pass.
constexpr DeferredFamily deferred_families[] = {
    {"grid-metrics-and-base-state-values", "O-GRID",
     "allocation geometry is source-known, but coordinate rounding, sounding, hydrostatic base values, and exact "
     "native live regions lack an executable oracle",
     grid_family_names},
    {"packed-moisture", "O-TESK-WSM6",
     "species order, energy carriers, and component persistence await the public CM1-neutral TeSk seam",
     moisture_family_names},
    {"sgs-tke", "O-CLOSURES", "closure-specific bounds and live regions have no native sentinel fixture",
     tke_family_names},
    {"tendencies-boundary-history-and-clocks", "O-INSTRUMENT",
     "exact lifetime, halo access, and restart cadence remain uninstrumented", instrument_family_names},
};

// Requires an array with exactly the family's names, in the same count and order. The right names
// in another order still fail at the first differing position; for example, swapping "xh" and "xf"
// fails at native_names[0].
Result<void> check_native_names(const std::string& label, const JsonValue& names, const DeferredFamily& family) {
    if (names.kind != JsonKind::array) return fail(label + ".native_names must be an array");
    if (names.elements.size() != family.native_names.size()) {
        return fail(label + ".native_names has " + std::to_string(names.elements.size()) + " entries; v1 requires " +
                    std::to_string(family.native_names.size()));
    }
    for (std::size_t j = 0; j < names.elements.size(); ++j) {
        const JsonValue& name = names.elements[j];
        const std::string entry = label + ".native_names[" + std::to_string(j) + "]";
        if (name.kind != JsonKind::string) return fail(entry + " must be a string");
        if (name.text != family.native_names[j]) {
            return fail(entry + " is " + quoted(name.text) + "; v1 requires " + quoted(family.native_names[j]));
        }
    }
    return {};
}

// Requires an initialization object with exactly three keys, each holding its fixed text. The two
// word texts are the values that check_sentinel_policy compares payload words against, as its
// interior_word and outside_word constants.
Result<void> check_initialization(const JsonValue& field, const std::string& label) {
    const Result<const JsonValue*> initialization = require_member(label, field, "initialization");
    if (!initialization) return fail(initialization.error());
    const std::string inner = label + " initialization";
    constexpr std::string_view initialization_keys[] = {"confirmed_interior_word", "outside_confirmed_interior_word",
                                                        "status"};
    // The key set is checked before any value, so a missing or extra key is reported ahead of a
    // wrong text.
    if (Result<void> keys = json_object_with_keys(**initialization, initialization_keys, inner, KeySetWording::differ);
        !keys) {
        return keys;
    }
    for (const auto& [key, value] : {std::pair{"confirmed_interior_word", "0x00000000"},
                                     std::pair{"outside_confirmed_interior_word", "0x7fc00000"},
                                     std::pair{"status", "structural-sentinel-only"}}) {
        if (Result<void> r =
                require_string_field_equals(**initialization, key, value, inner, FixedTextWording::v1_requires);
            !r) {
            return r;
        }
    }
    return {};
}

// Checks the four fixed identity strings first, then the two free members. config_sha256 only has
// to be well-formed hex digest text. lane must name a sealed lane, and the returned lane selects
// the grid profile.
Result<PlanLane> check_plan_identity(const JsonValue& plan, std::string_view label) {
    for (const auto& [key, value] :
         {std::pair{"schema", std::string_view("nimbrel-cm1.structural-state-plan/v1")},
          std::pair{"status", std::string_view("structural-allocation-contract-only")},
          std::pair{"claim_limit", structural_claim_limit},
          std::pair{"authority_sha256", deployment_pins::sarnet_sealed_authority_sha256}}) {
        if (Result<void> r = require_string_field_equals(plan, key, value, label, FixedTextWording::v1_requires); !r)
            return fail(r.error());
    }
    const Result<std::string_view> config_sha256 = require_text_member(label, plan, "config_sha256");
    if (!config_sha256) return fail(config_sha256.error());
    if (Result<void> r = check_sha256_text("config_sha256", *config_sha256, Sha256Wording::hex_digest); !r)
        return fail(r.error());
    const Result<std::string_view> lane_text = require_text_member(label, plan, "lane");
    if (!lane_text) return fail(lane_text.error());
    const std::optional<PlanLane> lane = plan_lane_named(*lane_text);
    if (!lane) return fail("state-plan lane " + quoted(*lane_text) + " is not sealed");
    return *lane;
}

}  // namespace

// Position i here is plan field i and also payload row i of the envelope. The stagger column is
// what that field's geometry must state; for example, "ua" must be an x-face carrier.
const std::array<FieldTemplate, plan_field_count> field_templates = {{
    {"ua", "zonal velocity A carrier", "m s-1", "x-face", "x-face-a-time-level", "restart", "u"},
    {"u3d", "current zonal velocity", "m s-1", "x-face", "x-face-current-3d", "stage", "u"},
    {"va", "meridional velocity A carrier", "m s-1", "y-face", "y-face-a-time-level", "restart", "v"},
    {"v3d", "current meridional velocity", "m s-1", "y-face", "y-face-current-3d", "stage", "v"},
    {"wa", "vertical velocity A carrier", "m s-1", "z-face", "z-face-a-time-level", "restart", "w"},
    {"w3d", "current vertical velocity", "m s-1", "z-face", "z-face-current-3d", "stage", "w"},
    {"ppi", "Exner perturbation A carrier", "1", "scalar", "scalar-a-time-level", "restart", "ppi"},
    {"pp3d", "current Exner perturbation", "1", "scalar", "scalar-current-3d", "stage", "ppi"},
    {"tha", "theta perturbation A carrier", "K", "scalar", "scalar-a-time-level", "restart", "thpert"},
    {"th3d", "current theta perturbation", "K", "scalar", "scalar-current-3d", "stage", "thpert"},
}};

Result<StatePlan> parse_state_plan(const JsonValue& plan) {
    constexpr std::string_view label = "state plan";
    constexpr std::string_view plan_keys[] = {
        "authority_sha256", "claim_limit", "config_sha256", "deferred_state_families", "fields", "grid", "lane",
        "schema",           "status",      "total_nbytes"};
    if (Result<void> keys = json_object_with_keys(plan, plan_keys, label, KeySetWording::differ); !keys) {
        return fail(keys.error());
    }
    // Identity is checked before the grid because parse_plan_grid needs the lane it returns.
    const Result<PlanLane> lane = check_plan_identity(plan, label);
    if (!lane) return fail(lane.error());
    const Result<const JsonValue*> families = require_member(label, plan, "deferred_state_families");
    if (!families) return fail(families.error());
    if (Result<void> r = parse_deferred_families(**families); !r) return fail(r.error());
    const Result<const JsonValue*> grid_object = require_member(label, plan, "grid");
    if (!grid_object) return fail(grid_object.error());
    const Result<PlanGrid> grid = parse_plan_grid(**grid_object, *lane);
    if (!grid) return fail(grid.error());

    const Result<const JsonValue*> fields = require_member(label, plan, "fields");
    if (!fields) return fail(fields.error());
    // The count must match plan_field_count exactly, since fields pair with field_templates by
    // index, not by name.
    if ((*fields)->kind != JsonKind::array) return fail("state-plan fields must be an array");
    if ((*fields)->elements.size() != plan_field_count) {
        return fail("state plan has " + std::to_string((*fields)->elements.size()) + " fields; v1 requires " +
                    std::to_string(plan_field_count));
    }
    StatePlan result;
    // Accumulates every field's nbytes as the fields are parsed; a field error stops the loop
    // before the total is ever compared.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < plan_field_count; ++i) {
        const Result<FieldGeometry> geometry = parse_plan_field((*fields)->elements[i], field_templates[i], *grid);
        if (!geometry) return fail(geometry.error());
        // Overflow is reported as a failure instead of wrapping, so a wrapped sum can never match
        // total_nbytes by accident.
        if (__builtin_add_overflow(sum, geometry->nbytes, &sum)) return fail("state-plan byte count overflows u64");
        result.fields[i] = *geometry;
    }
    // total_nbytes is read only after every field passes, so a bad field is reported before a
    // total mismatch.
    const Result<std::uint64_t> total = require_u64_member(label, plan, "total_nbytes");
    if (!total) return fail(total.error());
    // The declared total must equal the computed sum exactly; for example, ten fields of 1000
    // bytes each require 10000.
    if (*total != sum) {
        return fail("state-plan total_nbytes is " + std::to_string(*total) + "; field sum is " + std::to_string(sum));
    }
    result.total_nbytes = sum;
    return result;
}

// Requires exactly as many rows as deferred_families. Each label is built from the expected family
// name, so a wrong row is reported under the name it should have had.
Result<void> parse_deferred_families(const JsonValue& families) {
    if (families.kind != JsonKind::array) return fail("deferred_state_families must be an array");
    if (families.elements.size() != std::size(deferred_families)) {
        return fail("deferred_state_families has " + std::to_string(families.elements.size()) +
                    " rows; v1 requires " + std::to_string(std::size(deferred_families)));
    }
    for (std::size_t i = 0; i < std::size(deferred_families); ++i) {
        const DeferredFamily& family = deferred_families[i];
        const JsonValue& row = families.elements[i];
        const std::string label = "deferred state family " + std::string(family.name);
        constexpr std::string_view family_keys[] = {"gate", "name", "native_names", "reason"};
        if (Result<void> keys = json_object_with_keys(row, family_keys, label, KeySetWording::differ); !keys) {
            return keys;
        }
        for (const auto& [key, value] :
             {std::pair{"name", family.name}, std::pair{"gate", family.gate}, std::pair{"reason", family.reason}}) {
            if (Result<void> r = require_string_field_equals(row, key, value, label, FixedTextWording::v1_requires); !r)
                return r;
        }
        const Result<const JsonValue*> names = require_member(label, row, "native_names");
        if (!names) return fail(names.error());
        if (Result<void> r = check_native_names(label, **names, family); !r) return r;
    }
    return {};
}

Result<FieldGeometry> parse_plan_field(const JsonValue& field, const FieldTemplate& field_template,
                                       const PlanGrid& grid) {
    // The label uses the template's name, not the JSON name, so a message still identifies the
    // position when the name itself is wrong.
    const std::string label = "field " + std::string(field_template.name);
    constexpr std::string_view field_keys[] = {
        "dtype",  "geometry",    "initialization", "itemsize", "live_region_policy", "meaning", "name",
        "nbytes", "output_name", "persistence",    "units"};
    if (Result<void> keys = json_object_with_keys(field, field_keys, label, KeySetWording::differ); !keys) {
        return fail(keys.error());
    }
    if (Result<void> r =
            require_string_field_equals(field, "name", field_template.name, label, FixedTextWording::v1_requires);
        !r) {
        return fail(r.error());
    }
    // The element type is fixed: the dtype must be the text "<f4" and itemsize must be 4, which is
    // what the byte counts derived from the geometry assume.
    if (Result<void> r = require_string_field_equals(field, "dtype", "<f4", label, FixedTextWording::v1_requires); !r)
        return fail(r.error());
    const Result<std::uint64_t> itemsize = require_u64_member(label, field, "itemsize");
    if (!itemsize) return fail(itemsize.error());
    if (*itemsize != 4) return fail(label + ".itemsize is " + std::to_string(*itemsize) + "; v1 requires 4");
    for (const auto& [key, value] : {std::pair{"live_region_policy", field_template.live_region_policy},
                                     std::pair{"meaning", field_template.meaning},
                                     std::pair{"units", field_template.units},
                                     std::pair{"persistence", field_template.persistence},
                                     std::pair{"output_name", field_template.output_name}}) {
        if (Result<void> r = require_string_field_equals(field, key, value, label, FixedTextWording::v1_requires); !r)
            return fail(r.error());
    }
    // The initialization words are checked before the geometry, so a wrong sentinel text is
    // reported even when the geometry is also wrong.
    if (Result<void> r = check_initialization(field, label); !r) return fail(r.error());
    const Result<const JsonValue*> geometry_value = require_member(label, field, "geometry");
    if (!geometry_value) return fail(geometry_value.error());
    // The template's stagger, not a value read from the field, is what the geometry must state, so
    // a field cannot change its own stagger.
    const Result<FieldGeometry> geometry =
        parse_field_geometry(**geometry_value, field_template.stagger, label + " geometry", grid);
    if (!geometry) return geometry;
    const Result<std::uint64_t> nbytes = require_u64_member(label, field, "nbytes");
    if (!nbytes) return fail(nbytes.error());
    // The declared nbytes must equal the byte count computed from the geometry, so a field cannot
    // claim a size its shape does not give.
    if (*nbytes != geometry->nbytes) {
        return fail(label + " nbytes is " + std::to_string(*nbytes) + "; <f4 zyx geometry requires " +
                    std::to_string(geometry->nbytes));
    }
    return geometry;
}
