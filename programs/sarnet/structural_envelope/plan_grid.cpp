/*
 * Validates the grid section of a v1 plan against a fixed lane profile and against bounds derived
 * from the grid sizes. parse_plan_grid first checks the key set and fixed texts. It then reads the
 * dimensions into the PlanGrid and checks the halo and spacing. Last come the coordinate rows and
 * the per-stagger geometry, which read nx, ny, nz and the halo widths from that PlanGrid. For each
 * stagger, derive_stagger_bounds recomputes the allocation and confirmed interior bounds. The JSON
 * bounds, shape and slices must equal what follows from them. Every step returns the first refusal
 * it meets.
 */
#include "structural_envelope/plan_grid.h"

#include <cmath>
#include <string>

#include "base/messages.h"
#include "json/json_access.h"
#include "structural_envelope/plan_accessors.h"

namespace {

// Every coordinate row's status must equal this text verbatim in v1.
constexpr std::string_view coordinate_status = "allocation-only-values-deferred-to-O-GRID";

// Expected metadata for one coordinate row; face adds one point to the upper native bound for
// face-located rows.
struct CoordinateRow {
    std::string_view name, axis, location;
    std::int64_t face;
};

// Rows must appear in exactly this order, since parse_grid_coordinates matches them by position,
// not by name.
constexpr CoordinateRow coordinate_rows[] = {
    {"xh", "x", "mass", 0},
    {"xf", "x", "face", 1},
    {"yh", "y", "mass", 0},
    {"yf", "y", "face", 1},
};

// Order in which stagger geometries are checked, so when several entries are bad the scalar one
// reports first.
constexpr std::string_view staggers[] = {"scalar", "x-face", "y-face", "z-face"};

// Bounds of one stagger in x, y, z, derived from the grid alone.
struct StaggerBounds {
    // Full allocated range per axis: the physical points plus the halo width on each side.
    BoundsXyz allocation;
    // Physical interior only, from 1 to the staggered point count.
    BoundsXyz confirmed;
};

StaggerBounds derive_stagger_bounds(std::string_view stagger, const PlanGrid& grid) {
    // Any other text counts as all zero: the caller has already pinned the stagger name.
    const std::int64_t fx = stagger == "x-face" ? 1 : 0;
    const std::int64_t fy = stagger == "y-face" ? 1 : 0;
    const std::int64_t fz = stagger == "z-face" ? 1 : 0;
    // A face stagger adds one point along its own axis only. With nx = 10 and hx = 3, x-face gives
    // cx = 11, allocation x -2..14 (17 points) and confirmed x 1..11.
    const std::int64_t cx = grid.nx + fx, cy = grid.ny + fy, cz = grid.nz + fz;
    return {
        .allocation = {{1 - grid.hx, grid.hx + cx}, {1 - grid.hy, grid.hy + cy}, {1 - grid.hz, grid.hz + cz}},
        .confirmed = {{1, cx}, {1, cy}, {1, cz}},
    };
}

// Formats three numbers as "[a, b, c]" with the given per-element speller, for the mismatch
// messages.
template <class Number>
std::string bracketed_numbers(const std::array<Number, 3>& values, std::string (*spell)(Number)) {
    return "[" + spell(values[0]) + ", " + spell(values[1]) + ", " + spell(values[2]) + "]";
}

std::string u64_text(std::uint64_t value) { return std::to_string(value); }

// Reads nx, ny, nz and requires each to be positive and equal to the lane profile; only then are
// they written into grid, so a refusal leaves grid untouched.
Result<void> check_dimensions(const JsonValue& grid_object, const LaneProfile& profile, PlanGrid& grid) {
    constexpr std::string_view label = "grid dimensions";
    const Result<const JsonValue*> dimensions = require_member("grid", grid_object, "dimensions");
    if (!dimensions) return fail(dimensions.error());
    constexpr std::string_view dimension_keys[] = {"nx", "ny", "nz"};
    if (Result<void> keys = json_object_with_keys(**dimensions, dimension_keys, label, KeySetWording::differ); !keys)
        return keys;
    const Result<std::int64_t> nx = require_i64_member(label, **dimensions, "nx");
    if (!nx) return fail(nx.error());
    // Gives the same wording that require_positive_member gives for ny and nz.
    if (*nx <= 0) return fail(std::string(label) + ".nx must be positive");
    const Result<std::int64_t> ny = require_positive_member(label, **dimensions, "ny");
    if (!ny) return fail(ny.error());
    const Result<std::int64_t> nz = require_positive_member(label, **dimensions, "nz");
    if (!nz) return fail(nz.error());
    // The three are compared together, so the message shows both full triples.
    if (*nx != profile.nx || *ny != profile.ny || *nz != profile.nz) {
        return fail("grid dimensions " + std::to_string(*nx) + "x" + std::to_string(*ny) + "x" + std::to_string(*nz) +
                    " differ from the " + std::string(profile.name) + " v1 profile " + std::to_string(profile.nx) +
                    "x" + std::to_string(profile.ny) + "x" + std::to_string(profile.nz));
    }
    grid.nx = *nx;
    grid.ny = *ny;
    grid.nz = *nz;
    return {};
}

// Checks the halo against the fixed v1 widths only; nothing read here is stored in the grid.
Result<void> check_halo(const JsonValue& grid_object) {
    constexpr std::string_view label = "grid halo";
    const Result<const JsonValue*> halo = require_member("grid", grid_object, "halo");
    if (!halo) return fail(halo.error());
    constexpr std::string_view axis_keys[] = {"x", "y", "z"};
    if (Result<void> keys = json_object_with_keys(**halo, axis_keys, label, KeySetWording::differ); !keys) return keys;
    std::array<std::int64_t, 3> xyz{};
    for (std::size_t i = 0; i < 3; ++i) {
        // A temporary array picks the key for axis i, so the widths are read in x, y, z order.
        const Result<std::int64_t> width = require_i64_member(label, **halo, std::array{"x", "y", "z"}[i]);
        if (!width) return fail(width.error());
        xyz[i] = *width;
    }
    // Only x=3, y=3, z=1 passes; any other triple is refused with both the required and the found
    // widths.
    if (xyz == std::array<std::int64_t, 3>{3, 3, 1}) return {};
    return fail("v1 halo is x=3,y=3,z=1; header has x=" + std::to_string(xyz[0]) + ",y=" + std::to_string(xyz[1]) +
                ",z=" + std::to_string(xyz[2]));
}

Result<void> check_spacing(const JsonValue& grid_object, const LaneProfile& profile) {
    // One message covers a wrong length and any non-finite or non-positive entry.
    static const std::string not_three_positive = "spacing_m must be three finite positive JSON numbers";
    const Result<const JsonValue*> spacing = require_member("grid", grid_object, "spacing_m");
    if (!spacing) return fail(spacing.error());
    if ((*spacing)->kind != JsonKind::array) return fail("spacing_m must be an array");
    // The length is checked before any element is read, so elements[i] below is in range.
    if ((*spacing)->elements.size() != 3) return fail(not_three_positive);
    std::array<double, 3> found{};
    for (std::size_t i = 0; i < 3; ++i) {
        // A non-number or an unreadable number text returns the converter's own message before any
        // range check runs.
        const Result<double> value = json_as_binary64((*spacing)->elements[i]);
        if (!value) return fail(value.error());
        found[i] = *value;
    }
    for (const double value : found) {
        // Texts beyond the binary64 range read as infinity and fail isfinite; the negated
        // comparison also refuses 0.0 and -0.0.
        if (!std::isfinite(value) || !(value > 0.0)) return fail(not_three_positive);
    }
    // Spacing must equal the profile exactly, element by element, with no tolerance.
    if (found == profile.spacing_m_xyz) return {};
    return fail("grid spacing " + bracketed_numbers(found, f64_message_text) + " differs from the " +
                std::string(profile.name) + " v1 profile " +
                bracketed_numbers(profile.spacing_m_xyz, f64_message_text));
}

// Checks that each zyx slice selects exactly the confirmed interior within the allocated array and
// stores the passing slices in slices_zyx; entry p is z, y, x for p = 0, 1, 2.
Result<void> check_slices(const JsonValue& geometry, std::string_view label, const StaggerBounds& derived,
                          const std::array<std::uint64_t, 3>& shape_zyx, std::array<SliceRange, 3>& slices_zyx) {
    const Result<const JsonValue*> slices = require_member(label, geometry, "confirmed_interior_slices_zyx");
    if (!slices) return fail(slices.error());
    if ((*slices)->kind != JsonKind::array) return fail(std::string(label) + " slices must be an array");
    if ((*slices)->elements.size() != 3) {
        return fail(std::string(label) + " confirmed_interior_slices_zyx must have three entries");
    }
    const std::string slice_label = std::string(label) + " slice";
    // The derived bounds are held per x, y, z, so they are reordered here to match the zyx slice
    // entries.
    const std::array<const Bounds*, 3> allocation_zyx = {&derived.allocation.z, &derived.allocation.y,
                                                         &derived.allocation.x};
    const std::array<const Bounds*, 3> confirmed_zyx = {&derived.confirmed.z, &derived.confirmed.y,
                                                        &derived.confirmed.x};
    for (std::size_t p = 0; p < 3; ++p) {
        const JsonValue& slice = (*slices)->elements[p];
        constexpr std::string_view slice_keys[] = {"start", "stop"};
        if (Result<void> keys = json_object_with_keys(slice, slice_keys, slice_label, KeySetWording::differ); !keys)
            return keys;
        const Result<std::uint64_t> start = require_u64_member(slice_label, slice, "start");
        if (!start) return fail(start.error());
        const Result<std::uint64_t> stop = require_u64_member(slice_label, slice, "stop");
        if (!stop) return fail(stop.error());
        // The start is the offset of the first interior point within the allocation. With
        // allocation -2..14 and confirmed 1..11 it is 3, and the stop is 3 + 11 = 14.
        const std::int64_t required_start = confirmed_zyx[p]->lower - allocation_zyx[p]->lower;
        // A negative offset would put the interior before the allocation; it is refused before the
        // cast to unsigned.
        if (required_start < 0) return fail("confirmed slice start is out of range");
        const Result<std::uint64_t> confirmed_count = bounds_count(confirmed_zyx[p]->lower, confirmed_zyx[p]->upper);
        if (!confirmed_count) return fail(confirmed_count.error());
        const std::uint64_t required_stop = static_cast<std::uint64_t>(required_start) + *confirmed_count;
        // The stop must also fit in that axis's allocated extent, e.g. 14 within 17.
        if (*start != static_cast<std::uint64_t>(required_start) || *stop != required_stop || *stop > shape_zyx[p]) {
            return fail(std::string(label) + " zyx slice " + std::to_string(p) + " is " + std::to_string(*start) + ":" +
                        std::to_string(*stop) + "; expected " + std::to_string(required_start) + ":" +
                        std::to_string(required_stop));
        }
        // Slices are written as each one passes, so after a refusal slices_zyx may hold the
        // earlier entries.
        slices_zyx[p] = {*start, *stop};
    }
    return {};
}

// Reads the three zyx extents and requires each to equal the point count of the matching
// allocation bounds; the extents are returned when they agree.
Result<std::array<std::uint64_t, 3>> check_allocated_shape(const JsonValue& geometry, std::string_view label,
                                                          const StaggerBounds& derived) {
    const Result<const JsonValue*> shape = require_member(label, geometry, "allocated_shape_zyx");
    if (!shape) return fail(shape.error());
    if ((*shape)->kind != JsonKind::array) return fail(std::string(label) + " shape must be an array");
    if ((*shape)->elements.size() != 3) return fail(std::string(label) + " allocated_shape_zyx must have three entries");
    std::array<std::uint64_t, 3> found{};
    for (std::size_t i = 0; i < 3; ++i) {
        // A non-integer or negative extent returns json_as_u64's message as it stands.
        const Result<std::uint64_t> extent = json_as_u64((*shape)->elements[i]);
        if (!extent) return fail(extent.error());
        found[i] = *extent;
    }
    std::array<std::uint64_t, 3> counts{};
    const std::array<const Bounds*, 3> allocation_zyx = {&derived.allocation.z, &derived.allocation.y,
                                                         &derived.allocation.x};
    for (std::size_t i = 0; i < 3; ++i) {
        const Result<std::uint64_t> count = bounds_count(allocation_zyx[i]->lower, allocation_zyx[i]->upper);
        if (!count) return fail(count.error());
        counts[i] = *count;
    }
    // The arrays are compared whole, so the message lists both triples in z, y, x order, found
    // first and derived second.
    if (found == counts) return found;
    return fail(std::string(label) + " allocated_shape_zyx " + bracketed_numbers(found, u64_text) +
                " disagrees with z,y,x bounds " + bracketed_numbers(counts, u64_text));
}

}  // namespace

// Linear search of lane_profiles by name; the first matching row wins, and an unknown name gives
// nullopt.
std::optional<PlanLane> plan_lane_named(std::string_view name) {
    for (const LaneProfile& profile : lane_profiles) {
        if (profile.name == name) return profile.lane;
    }
    return std::nullopt;
}

// Linear search of lane_profiles by enumerator.
const LaneProfile& lane_profile(PlanLane lane) {
    for (const LaneProfile& profile : lane_profiles) {
        if (profile.lane == lane) return profile;
    }
    return lane_profiles[0];  // unreachable: every enumerator has its row
}

// Runs the checks in a fixed order and returns the first refusal. The dimensions must be read
// before the coordinate and stagger checks, because those read nx, ny and nz from grid.
Result<PlanGrid> parse_plan_grid(const JsonValue& grid_object, PlanLane lane) {
    constexpr std::string_view label = "grid";
    constexpr std::string_view grid_keys[] = {"axis_order", "coordinates", "dimensions",      "fortran_bounds",
                                              "halo",       "spacing_m",   "stagger_geometry"};
    // Every later member lookup in this function names a key from this set.
    if (Result<void> keys = json_object_with_keys(grid_object, grid_keys, label, KeySetWording::differ); !keys) {
        return fail(keys.error());
    }
    if (Result<void> r =
            require_string_field_equals(grid_object, "axis_order", "zyx", label, FixedTextWording::v1_requires);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = require_string_field_equals(grid_object, "fortran_bounds", "inclusive", label,
                                                     FixedTextWording::v1_requires);
        !r) {
        return fail(r.error());
    }
    // The profile supplies the required dimensions and spacing for the lane.
    const LaneProfile& profile = lane_profile(lane);
    PlanGrid grid;
    if (Result<void> r = check_dimensions(grid_object, profile, grid); !r) return fail(r.error());
    if (Result<void> r = check_halo(grid_object); !r) return fail(r.error());
    if (Result<void> r = check_spacing(grid_object, profile); !r) return fail(r.error());
    const Result<const JsonValue*> coordinates = require_member(label, grid_object, "coordinates");
    if (!coordinates) return fail(coordinates.error());
    if (Result<void> r = parse_grid_coordinates(**coordinates, grid); !r) return fail(r.error());
    const Result<const JsonValue*> stagger_geometry = require_member(label, grid_object, "stagger_geometry");
    if (!stagger_geometry) return fail(stagger_geometry.error());
    if (Result<void> r = parse_stagger_geometry(**stagger_geometry, grid); !r) return fail(r.error());
    return grid;
}

// Requires exactly four coordinate rows in table order. Each row must carry fixed metadata texts,
// plus a count and native bounds that match the bounds derived from the grid.
Result<void> parse_grid_coordinates(const JsonValue& coordinates, const PlanGrid& grid) {
    if (coordinates.kind != JsonKind::array) return fail("grid coordinates must be an array");
    if (coordinates.elements.size() != std::size(coordinate_rows)) {
        return fail("v1 grid coordinates must contain xh, xf, yh, and yf metadata");
    }
    for (std::size_t i = 0; i < std::size(coordinate_rows); ++i) {
        const CoordinateRow& expected = coordinate_rows[i];
        const JsonValue& row = coordinates.elements[i];
        const std::string label = "coordinate " + std::string(expected.name);
        constexpr std::string_view coordinate_keys[] = {"axis",          "count",  "location", "name",
                                                        "native_bounds", "status", "units"};
        if (Result<void> keys = json_object_with_keys(row, coordinate_keys, label, KeySetWording::differ); !keys) {
            return keys;
        }
        // The fixed texts are compared in this order, so a row with both a wrong name and wrong
        // units reports the name.
        for (const auto& [key, value] : {std::pair{"name", expected.name}, std::pair{"axis", expected.axis},
                                         std::pair{"location", expected.location}, std::pair{"units", std::string_view("m")},
                                         std::pair{"status", coordinate_status}}) {
            if (Result<void> r = require_string_field_equals(row, key, value, label, FixedTextWording::v1_requires); !r)
                return r;
        }
        const bool is_x = expected.axis == "x";
        // x rows use the x halo and point count; y rows use the y ones.
        const std::int64_t halo = is_x ? grid.hx : grid.hy;
        const std::int64_t points = is_x ? grid.nx : grid.ny;
        // The native bounds cover the halo on both sides, plus one point for face rows. With hx =
        // 3 and nx = 10, xh needs -2..13 (16 points) and xf needs -2..14 (17 points).
        const Bounds required{1 - halo, halo + points + expected.face};
        const Result<std::uint64_t> required_count = bounds_count(required.lower, required.upper);
        if (!required_count) return fail(required_count.error());
        const Result<std::uint64_t> count = require_u64_member(label, row, "count");
        if (!count) return fail(count.error());
        // The count is checked before the bounds, so a wrong count reports first even when the
        // bounds are also wrong.
        if (*count != *required_count) {
            return fail(label + ".count is " + std::to_string(*count) + "; v1 requires " +
                        std::to_string(*required_count));
        }
        const Result<const JsonValue*> native_bounds = require_member(label, row, "native_bounds");
        if (!native_bounds) return fail(native_bounds.error());
        // parse_bounds refuses reversed or out-of-range bounds before the equality test.
        const Result<Bounds> found = parse_bounds(label, **native_bounds);
        if (!found) return fail(found.error());
        if (*found != required) {
            return fail(label + " native bounds " + bounds_text(*found) + " differ from " + bounds_text(required));
        }
    }
    return {};
}

// Requires exactly the four stagger entries and checks each one's geometry in table order.
Result<void> parse_stagger_geometry(const JsonValue& stagger_geometry, const PlanGrid& grid) {
    constexpr std::string_view label = "grid stagger_geometry";
    constexpr std::string_view stagger_keys[] = {"scalar", "x-face", "y-face", "z-face"};
    if (Result<void> keys = json_object_with_keys(stagger_geometry, stagger_keys, label, KeySetWording::differ);
        !keys) {
        return keys;
    }
    for (const std::string_view stagger : staggers) {
        const Result<const JsonValue*> geometry = require_member(label, stagger_geometry, stagger);
        if (!geometry) return fail(geometry.error());
        // The label becomes e.g. "grid stagger_geometry.x-face", so nested messages name the
        // stagger; the parsed geometry serves only to check the entry.
        const Result<FieldGeometry> parsed =
            parse_field_geometry(**geometry, stagger, std::string(label) + "." + std::string(stagger), grid);
        if (!parsed) return fail(parsed.error());
    }
    return {};
}

// Checks one stagger's geometry against bounds derived from the grid, then builds its shape,
// slices and byte count. The stagger text inside the entry must match the key it was found under.
Result<FieldGeometry> parse_field_geometry(const JsonValue& geometry, std::string_view stagger, std::string_view label,
                                           const PlanGrid& grid) {
    constexpr std::string_view geometry_keys[] = {
        "allocated_shape_zyx",           "allocation_native_bounds", "confirmed_interior_native_bounds",
        "confirmed_interior_slices_zyx", "halo_authority",           "stagger"};
    if (Result<void> keys = json_object_with_keys(geometry, geometry_keys, label, KeySetWording::differ); !keys) {
        return fail(keys.error());
    }
    // Both fixed texts are checked before any bounds are read.
    if (Result<void> r = require_string_field_equals(
            geometry, "halo_authority", "unconfirmed-outside-physical-interior", label, FixedTextWording::v1_requires);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r =
            require_string_field_equals(geometry, "stagger", stagger, label, FixedTextWording::v1_requires);
        !r) {
        return fail(r.error());
    }
    // The bounds are derived from grid dimensions and halo widths alone, so the JSON bounds below
    // are refused unless they equal these exactly.
    const StaggerBounds derived = derive_stagger_bounds(stagger, grid);

    const Result<const JsonValue*> allocation_value = require_member(label, geometry, "allocation_native_bounds");
    if (!allocation_value) return fail(allocation_value.error());
    const Result<BoundsXyz> allocation =
        parse_bounds_xyz(std::string(label) + " allocation_native_bounds", **allocation_value);
    if (!allocation) return fail(allocation.error());
    const Result<const JsonValue*> confirmed_value = require_member(label, geometry, "confirmed_interior_native_bounds");
    if (!confirmed_value) return fail(confirmed_value.error());
    const Result<BoundsXyz> confirmed =
        parse_bounds_xyz(std::string(label) + " confirmed_interior_native_bounds", **confirmed_value);
    if (!confirmed) return fail(confirmed.error());
    // Both bound sets are parsed before either is compared, so a malformed confirmed set reports
    // before an allocation mismatch.
    if (*allocation != derived.allocation) {
        return fail(std::string(label) + " allocation bounds differ from the fixed halo/stagger geometry");
    }
    if (*confirmed != derived.confirmed) {
        return fail(std::string(label) + " confirmed bounds differ from its physical staggered interior");
    }

    FieldGeometry field;
    // The shape is checked first because check_slices limits each stop by the allocated extent.
    const Result<std::array<std::uint64_t, 3>> shape = check_allocated_shape(geometry, label, derived);
    if (!shape) return fail(shape.error());
    field.shape_zyx = *shape;
    if (Result<void> r = check_slices(geometry, label, derived, field.shape_zyx, field.slices_zyx); !r) {
        return fail(r.error());
    }
    // Starts at 4 and multiplies in each extent: shape [2, 3, 5] gives 120.
    std::uint64_t nbytes = 4;
    for (const std::uint64_t extent : field.shape_zyx) {
        // __builtin_mul_overflow reports when a product wraps, and the geometry is then refused
        // instead of keeping the wrapped count.
        if (__builtin_mul_overflow(nbytes, extent, &nbytes)) return fail(std::string(label) + " byte count overflows u64");
    }
    field.nbytes = nbytes;
    return field;
}
