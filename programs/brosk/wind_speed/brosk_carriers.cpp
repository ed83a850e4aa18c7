/*
 * Checks that a decoded checkpoint's two wind arrays lie on the C-grid faces of a given mass grid,
 * then hands back views of their words. select_wind_carriers reads each array's declared shape
 * from the contract and tests it against the face shape built from the grid. It then finds the
 * payload array by name and compares its word count, refusing with a one-line message at the first
 * failure.
 */
#include "wind_speed/brosk_carriers.h"

#include <array>
#include <string>

#include "base/messages.h"

namespace {

// Decimal text of extent + 1 without wrapping: an extent of 2^64 - 1 is shown as it is
// meant, so the shape refusal never names a wrapped 0.
std::string extent_plus_one_text(std::uint64_t extent) {
    if (extent == UINT64_MAX) return "18446744073709551616";
    return std::to_string(extent + 1);
}

std::string shape_text(std::span<const std::uint64_t> shape) {
    // Shape 1, 1, 3 reads as [1, 1, 3], and an empty shape reads as [].
    std::string out("[");
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) out.append(", ");
        out.append(std::to_string(shape[k]));
    }
    return out.append("]");
}

// The face extent is one more than the mass extent; a mass extent of 2^64 - 1 has no face
// extent any declared shape could match.
bool is_face_shape(std::span<const std::uint64_t> shape, const std::array<std::uint64_t, 3>& mass_extents,
                   std::size_t face_axis) {
    // With mass extents [1, 1, 2] and face axis 2, only [1, 1, 3] passes; a shape of another rank
    // never does.
    if (shape.size() != 3) return false;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::uint64_t extent = mass_extents[axis];
        if (axis == face_axis ? (extent == UINT64_MAX || shape[axis] != extent + 1) : shape[axis] != extent) {
            return false;
        }
    }
    return true;
}

const ArrayCarrier* find_payload_array(std::span<const ArrayCarrier> arrays, std::string_view name) {
    // The first array of a name wins; a later one with that name is never looked at.
    for (const ArrayCarrier& array : arrays) {
        if (array.name == name) return &array;
    }
    return nullptr;
}

}  // namespace

Result<std::vector<std::uint64_t>> contract_array_shape(const ForecastContract& contract, std::string_view name) {
    // Likewise the first spec of a name is the one returned.
    for (const ArraySpec& spec : contract.array_specs) {
        if (spec.name == name) return spec.shape;
    }
    return fail("checkpoint contract declares no array " + display_word(name));
}

Result<WindCarriers> select_wind_carriers(const ForecastContract& contract, std::span<const ArrayCarrier> arrays,
                                          std::string_view u_name, std::string_view v_name, const MassGrid& grid) {
    const Result<std::vector<std::uint64_t>> u_shape = contract_array_shape(contract, u_name);
    if (!u_shape) return std::unexpected(u_shape.error());
    const Result<std::vector<std::uint64_t>> v_shape = contract_array_shape(contract, v_name);
    if (!v_shape) return std::unexpected(v_shape.error());
    // Extents go in as nz, ny, nx to match the z, y, x order of the shapes, so axis 2 is x and
    // axis 1 is y.
    if (!is_face_shape(*u_shape, {grid.nz, grid.ny, grid.nx}, 2)) {
        return fail("array " + std::string(u_name) + " has shape " + shape_text(*u_shape) +
                    ", not the C-grid x-face shape [" + std::to_string(grid.nz) + ", " + std::to_string(grid.ny) +
                    ", " + extent_plus_one_text(grid.nx) +
                    "]; averaging a differently staggered array would pair values from two different columns and "
                    "yield a wind-speed field displaced by half a grid cell");
    }
    if (!is_face_shape(*v_shape, {grid.nz, grid.ny, grid.nx}, 1)) {
        return fail("array " + std::string(v_name) + " has shape " + shape_text(*v_shape) +
                    ", not the C-grid y-face shape [" + std::to_string(grid.nz) + ", " +
                    extent_plus_one_text(grid.ny) + ", " + std::to_string(grid.nx) +
                    "]; averaging a differently staggered array would pair values from two different rows and "
                    "yield a wind-speed field displaced by half a grid cell");
    }
    // Contract checks come before payload lookups, so a wrongly shaped contract is reported even
    // when the payload lacks the array.
    const ArrayCarrier* const u = find_payload_array(arrays, u_name);
    if (u == nullptr) return fail("checkpoint payload carries no array " + std::string(u_name));
    const ArrayCarrier* const v = find_payload_array(arrays, v_name);
    if (v == nullptr) return fail("checkpoint payload carries no array " + std::string(v_name));
    // The shapes matched a contract whose arrays fit the payload limit, so these products
    // cannot wrap.
    const std::uint64_t u_words = grid.nz * grid.ny * (grid.nx + 1);
    const std::uint64_t v_words = grid.nz * (grid.ny + 1) * grid.nx;
    if (u->words.size() != u_words || v->words.size() != v_words) {
        return fail("checkpoint momentum payload length disagrees with its declared shape");
    }
    // The spans point into the carriers' own words, so they stay valid only while `arrays` does.
    return WindCarriers{.u = u->words, .v = v->words};
}
