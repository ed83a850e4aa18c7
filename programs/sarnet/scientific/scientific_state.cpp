/*
 * Builds the model's initial state in memory. The six coordinate arrays come first, and their zh
 * levels drive the base-state profiles, the wind volumes and the warm bubble, each computed by its
 * own module. Base profiles are spread into full scalar volumes, and every field is appended in a
 * fixed carrier order with its allocation bounds, family and stagger. Wind and bubble words are
 * copied into several fields so that each field owns its own buffer. Lookups by name are linear
 * scans that return the first match or nullptr.
 */
#include "scientific/scientific_state.h"

#include <bit>
#include <utility>

#include "scientific/base_state.h"
#include "scientific/float_literal.h"
#include "scientific/winds_and_bubble.h"

namespace {

constexpr float dz = 500.0f;
static_assert(f32_bits(dz) == 0x43FA0000u && f32_bits(0.5f) == 0x3F000000u);
// The horizontal grid is binary64 in the model: dx, the western face and one half.
constexpr double dx = 1000.0;
constexpr double west_face = -60000.0;
// The asserts pin the exact bit patterns of these literals, so any respelling that changes a value
// fails at compile time.
static_assert(std::bit_cast<std::uint64_t>(dx) == 0x408F400000000000u);
static_assert(std::bit_cast<std::uint64_t>(west_face) == 0xC0ED4C0000000000u);
static_assert(std::bit_cast<std::uint64_t>(0.5) == 0x3FE0000000000000u);

// Face positions for native indices -2..124: faces[n] sits at index n - 2, so its value is (index
// - 1) * dx + west_face, computed in binary64 and rounded once; n = 0 gives -63000 and n = 3,
// index 1, gives -60000.
std::vector<float> horizontal_faces() {
    std::vector<float> faces(127);
    for (int n = 0; n <= 126; ++n)
        faces[n] = static_cast<float>(static_cast<double>(n - 3) * dx + west_face);
    return faces;
}

// Each mass point is the midpoint of its two neighbouring faces, averaged in binary64 before one
// rounding to binary32; n = 0 gives (-62000 + -63000) * 0.5 = -62500 at index -2.
std::vector<float> horizontal_mass_points() {
    std::vector<float> mass(126);
    for (int n = 0; n <= 125; ++n) {
        const double a = static_cast<double>(n - 2) * dx + west_face;
        const double b = static_cast<double>(n - 3) * dx + west_face;
        mass[n] = static_cast<float>((a + b) * 0.5);
    }
    return mass;
}

std::vector<float> vertical_faces() {
    std::vector<float> zf(43);
    for (int m = 0; m <= 42; ++m)
        zf[m] = static_cast<float>(m - 1) * dz;
    return zf;
}

// Mass levels average adjacent faces with binary32 roundings: m = 0 gives (0 + -500) * 0.5 = -250,
// and m = 41 gives 20250.
std::vector<float> vertical_mass_levels() {
    std::vector<float> zh(42);
    for (int m = 0; m <= 41; ++m)
        zh[m] = (static_cast<float>(m) * dz + static_cast<float>(m - 1) * dz) * 0.5f;
    return zh;
}

// lower and upper are inclusive native indices whose count matches each vector: 126 mass and 127
// face points horizontally, 42 and 43 vertically.
std::vector<ScientificCoordinate> build_coordinates() {
    std::vector<ScientificCoordinate> c;
    c.push_back({"xh", "i", "mass", -2, 123, horizontal_mass_points()});
    c.push_back({"xf", "i", "face", -2, 124, horizontal_faces()});
    c.push_back({"yh", "j", "mass", -2, 123, horizontal_mass_points()});
    c.push_back({"yf", "j", "face", -2, 124, horizontal_faces()});
    c.push_back({"zh", "k", "mass-flat-reduction", 0, 41, vertical_mass_levels()});
    c.push_back({"zf", "k", "face-flat-reduction", 0, 42, vertical_faces()});
    return c;
}

}  // namespace

// With k slowest in storage order, each level is one contiguous block of 126 * 126 = 15876 words,
// so 42 blocks give 666792 words, the scalar word count. The profile must hold at least 42
// entries.
std::vector<float> profile_to_volume(const std::vector<float>& profile) {
    const std::size_t level_words = static_cast<std::size_t>(extent_i(scalar_bounds)) * extent_j(scalar_bounds);
    std::vector<float> volume;
    volume.reserve(word_count(scalar_bounds));
    for (std::size_t k = 0; k < profile_levels; ++k)
        volume.insert(volume.end(), level_words, profile[k]);
    return volume;
}

ScientificField new_scientific_field(std::vector<float> words, std::string_view name, FieldFamily family,
                                     FieldStagger stagger, const FieldBounds& bounds) {
    ScientificField field;
    field.words = std::move(words);
    field.name = std::string(name);
    field.native_file_name = "post-getset-" + field.name + ".f32le";
    field.bounds = bounds;
    field.family = family;
    field.stagger = stagger;
    return field;
}

ScientificState initialize_scientific_state() {
    ScientificState state;
    state.coordinates = build_coordinates();
    // The reference points into state.coordinates, which is not resized after this point.
    const std::vector<float>& zh = find_coordinate(state, "zh")->values;
    const BaseStateProfiles profiles = compute_base_state(zh);
    WindVolumes wind = compute_wind_volumes(zh);
    std::vector<float> bubble =
        compute_bubble_volume(find_coordinate(state, "xh")->values, find_coordinate(state, "yh")->values, zh);

    std::vector<ScientificField>& f = state.fields;
    // Seven base profiles plus twelve further fields.
    f.reserve(19);
    const auto add_base = [&](std::string_view name, const std::vector<float>& profile) {
        f.push_back(new_scientific_field(profile_to_volume(profile), name, FieldFamily::base, FieldStagger::scalar,
                                         scalar_bounds));
    };
    add_base("pi0", profiles.pi);
    add_base("prs0", profiles.prs);
    add_base("rho0", profiles.rho);
    add_base("thv0", profiles.thv);
    add_base("th0", profiles.th);
    add_base("rth0", profiles.rth);
    add_base("qv0", profiles.qv);
    const auto add = [&](std::vector<float> words, std::string_view name, FieldFamily family, FieldStagger stagger,
                         const FieldBounds& bounds) {
        f.push_back(new_scientific_field(std::move(words), name, family, stagger, bounds));
    };
    using enum FieldFamily;
    using enum FieldStagger;
    // u0 and ua take copies of the wind words and u3d takes the buffer itself, so the move has to
    // come after the copies; v and the bubble follow the same order.
    add(wind.u, "u0", base, u_face, u_face_bounds);
    add(wind.v, "v0", base, v_face, v_face_bounds);
    add(wind.u, "ua", core, u_face, u_face_bounds);
    add(std::move(wind.u), "u3d", core, u_face, u_face_bounds);
    add(wind.v, "va", core, v_face, v_face_bounds);
    add(std::move(wind.v), "v3d", core, v_face, v_face_bounds);
    // The w-face carriers and the remaining scalar carriers start as all-zero words.
    add(std::vector<float>(word_count(w_face_bounds), 0.0f), "wa", core, w_face, w_face_bounds);
    add(std::vector<float>(word_count(w_face_bounds), 0.0f), "w3d", core, w_face, w_face_bounds);
    add(std::vector<float>(word_count(scalar_bounds), 0.0f), "ppi", core, scalar, scalar_bounds);
    add(std::vector<float>(word_count(scalar_bounds), 0.0f), "pp3d", core, scalar, scalar_bounds);
    add(bubble, "tha", core, scalar, scalar_bounds);
    add(std::move(bubble), "th3d", core, scalar, scalar_bounds);
    return state;
}

const ScientificCoordinate* find_coordinate(const ScientificState& state, std::string_view name) {
    for (const ScientificCoordinate& c : state.coordinates) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

const ScientificField* find_field(const ScientificState& state, std::string_view name) {
    for (const ScientificField& f : state.fields) {
        if (f.name == name) return &f;
    }
    return nullptr;
}

// Any value other than base reads as core.
std::string_view field_family_text(FieldFamily family) { return family == FieldFamily::base ? "base" : "core"; }

std::string_view field_stagger_text(FieldStagger stagger) {
    switch (stagger) {
        case FieldStagger::scalar:
            return "scalar";
        case FieldStagger::u_face:
            return "u_face";
        case FieldStagger::v_face:
            return "v_face";
        case FieldStagger::w_face:
            return "w_face";
    }
    // Reached only for a value outside the four enumerators, which then reads as scalar.
    return "scalar";
}
