#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The CM1 r21.1 flat-grid initial state (120 x 120 x 40, 1000 m x 1000 m x 500 m, WK
// sounding, iwnd=2 hodograph in a moving frame, 1 K warm bubble) at the first
// post-GETSET boundary, over the halo-inclusive allocations of the model. Every word is
// the binary32 the model holds there; snapshots and comparisons regenerate it rather
// than trusting stored digests.

struct ScientificCoordinate {
    std::string name;     // "xh", "xf", "yh", "yf", "zh", "zf"
    std::string axis;     // "i", "j" or "k"
    std::string stagger;  // "mass", "face", "mass-flat-reduction", "face-flat-reduction"
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    std::vector<float> values;  // values[n] sits at index lower + n
};

enum class FieldFamily : std::uint8_t { base = 0, core = 1 };
enum class FieldStagger : std::uint8_t { scalar = 0, u_face = 1, v_face = 2, w_face = 3 };

// Inclusive native index bounds of an allocation.
struct FieldBounds {
    std::int32_t ilo = 0, ihi = 0, jlo = 0, jhi = 0, klo = 0, khi = 0;
};

inline constexpr FieldBounds scalar_bounds{-2, 123, -2, 123, 0, 41};
inline constexpr FieldBounds u_face_bounds{-2, 124, -2, 123, 0, 41};
inline constexpr FieldBounds v_face_bounds{-2, 123, -2, 124, 0, 41};
inline constexpr FieldBounds w_face_bounds{-2, 123, -2, 123, 0, 42};

inline constexpr std::int32_t extent_i(const FieldBounds& b) { return b.ihi - b.ilo + 1; }
inline constexpr std::int32_t extent_j(const FieldBounds& b) { return b.jhi - b.jlo + 1; }
inline constexpr std::int32_t extent_k(const FieldBounds& b) { return b.khi - b.klo + 1; }
inline constexpr std::size_t word_count(const FieldBounds& b) {
    return static_cast<std::size_t>(extent_i(b)) * static_cast<std::size_t>(extent_j(b)) *
           static_cast<std::size_t>(extent_k(b));
}
// Position of (i, j, k) in Fortran storage order: i fastest, then j, then k.
inline constexpr std::size_t word_index(const FieldBounds& b, std::int32_t i, std::int32_t j, std::int32_t k) {
    return static_cast<std::size_t>(i - b.ilo) +
           static_cast<std::size_t>(extent_i(b)) *
               (static_cast<std::size_t>(j - b.jlo) +
                static_cast<std::size_t>(extent_j(b)) * static_cast<std::size_t>(k - b.klo));
}

struct ScientificField {
    std::vector<float> words;
    std::string name;
    std::string native_file_name;  // "post-getset-{name}.f32le"
    FieldBounds bounds;
    FieldFamily family = FieldFamily::base;
    FieldStagger stagger = FieldStagger::scalar;
};

struct ScientificState {
    std::vector<ScientificCoordinate> coordinates;  // xh, xf, yh, yf, zh, zf
    std::vector<ScientificField> fields;            // pi0 ... th3d, in the model's carrier order
};

// Number of levels of a base-state profile: k = 0..41, ghost levels included.
inline constexpr std::size_t profile_levels = 42;

ScientificState initialize_scientific_state();

// A 42-level profile spread over the scalar allocation, halos and ghost levels included.
std::vector<float> profile_to_volume(const std::vector<float>& profile);

ScientificField new_scientific_field(std::vector<float> words, std::string_view name, FieldFamily family,
                                     FieldStagger stagger, const FieldBounds& bounds);

// Lookups by name; nullptr when the state holds no such array.
const ScientificCoordinate* find_coordinate(const ScientificState& state, std::string_view name);
const ScientificField* find_field(const ScientificState& state, std::string_view name);

std::string_view field_family_text(FieldFamily family);
std::string_view field_stagger_text(FieldStagger stagger);
