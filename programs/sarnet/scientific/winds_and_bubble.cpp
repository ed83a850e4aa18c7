/*
 * Computes the wind volumes and the warm-bubble volume from the zh levels. Each wind is built as
 * one value per physical level, spread over that wind's interior and shifted by the moving frame.
 * It is then halo-filled, extended to the ghost levels and halo-filled again. The bubble is
 * written only in the physical interior and leaves every other word zero.
 */
#include "scientific/winds_and_bubble.h"

#include <cmath>
#include <cstddef>

#include "scientific/float_literal.h"

// Arithmetic here is binary32, one rounding per operation, in the grouping written.

namespace {

constexpr float trig_top = 2000.0f;
constexpr float quarter_turn_deg = 90.0f;
constexpr float deg_to_rad = 0.017453292f;
constexpr float hodograph_radius = 7.0f;
constexpr float shear_top = 6000.0f;
constexpr float shear_increase = 24.0f;
constexpr float shear_depth = 4000.0f;
constexpr float top_speed = 31.0f;
constexpr float frame_u = 12.5f;
constexpr float frame_v = 3.0f;
// The ghost weights sum to 1.875 - 1.25 + 0.375 = 1, so a column that is constant over three
// levels extrapolates to the same value.
constexpr float ghost_w1 = 1.875f;
constexpr float ghost_w2 = -1.25f;
constexpr float ghost_w3 = 0.375f;
constexpr float bubble_radius_xy = 10000.0f;
constexpr float bubble_height = 1400.0f;
constexpr float half_pi = 1.5707964f;
constexpr float bubble_edge = 1.0f;

// Each assert pins a constant's bit pattern, so a respelled literal that rounds differently fails
// to compile.
static_assert(f32_bits(trig_top) == 0x44FA0000u);
static_assert(f32_bits(quarter_turn_deg) == 0x42B40000u);
static_assert(f32_bits(deg_to_rad) == 0x3C8EFA35u);
static_assert(f32_bits(hodograph_radius) == 0x40E00000u);
static_assert(f32_bits(shear_top) == 0x45BB8000u);
static_assert(f32_bits(shear_increase) == 0x41C00000u);
static_assert(f32_bits(shear_depth) == 0x457A0000u);
static_assert(f32_bits(top_speed) == 0x41F80000u);
static_assert(f32_bits(frame_u) == 0x41480000u);
static_assert(f32_bits(frame_v) == 0x40400000u);
static_assert(f32_bits(ghost_w1) == 0x3FF00000u);
static_assert(f32_bits(ghost_w2) == 0xBFA00000u);
static_assert(f32_bits(ghost_w3) == 0x3EC00000u);
static_assert(f32_bits(bubble_radius_xy) == 0x461C4000u);
static_assert(f32_bits(bubble_height) == 0x44AF0000u);
static_assert(f32_bits(half_pi) == 0x3FC90FDBu);
static_assert(f32_bits(bubble_edge) == 0x3F800000u);
static_assert(f32_bits(0.5f) == 0x3F000000u && f32_bits(0.0f) == 0u);

constexpr std::int32_t top = 40;  // last physical level

// Indexed by k = 0..41; the ghost entries 0 and 41 stay zero here.
struct WindProfiles {
    std::vector<float> u = std::vector<float>(42, 0.0f);
    std::vector<float> v = std::vector<float>(42, 0.0f);
};

// Quarter circle to 2 km, linear shear to 6 km, constant above. The tests are written
// 2000 < z and 6000 < z, so z = 2000 is trigonometric and z = 6000 linear.
WindProfiles compute_wind_profiles(const std::vector<float>& zh) {
    WindProfiles p;
    for (std::int32_t k = 1; k <= top; ++k) {
        // Doubling and then halving by a power of two is exact for these magnitudes, so z equals
        // zh[k].
        const float z = (zh[k] + zh[k]) * 0.5f;
        if (trig_top < z) {
            // E.g. k = 5: zh is 2250, so u = (250 * 24) / 4000 + 7 = 8.5, while v keeps 7.
            p.u[k] = shear_top < z ? top_speed : ((z - trig_top) * shear_increase) / shear_depth + hodograph_radius;
            p.v[k] = hodograph_radius;
            continue;
        }
        // The angle grows linearly from 0 degrees at the surface to 90 degrees at 2 km before
        // conversion to radians; cosf and sinf come from the C library, so these words depend on
        // its rounding.
        const float angle = ((z / trig_top) * quarter_turn_deg) * deg_to_rad;
        p.u[k] = hodograph_radius - ::cosf(angle) * hodograph_radius;
        p.v[k] = ::sinf(angle) * hodograph_radius;
    }
    return p;
}

// Copies the word at (from_i, from_j, k) into (to_i, to_j, k) for each of three targets.
void copy_to_three_i(std::vector<float>& a, const FieldBounds& b, std::int32_t from_i, std::int32_t first_to_i,
                     std::int32_t j, std::int32_t k) {
    // The source is read once before the writes; the three targets start at first_to_i and must
    // not include the source.
    const float value = a[word_index(b, from_i, j, k)];
    for (std::int32_t i = first_to_i; i < first_to_i + 3; ++i)
        a[word_index(b, i, j, k)] = value;
}
void copy_to_three_j(std::vector<float>& a, const FieldBounds& b, std::int32_t from_j, std::int32_t first_to_j,
                     std::int32_t i, std::int32_t k) {
    const float value = a[word_index(b, i, from_j, k)];
    for (std::int32_t j = first_to_j; j < first_to_j + 3; ++j)
        a[word_index(b, i, j, k)] = value;
}

}  // namespace

void fill_u_halo(std::vector<float>& u) {
    const FieldBounds& b = u_face_bounds;
    for (std::int32_t k = 1; k <= top; ++k) {
        for (std::int32_t j = 0; j <= 121; ++j) {
            // Rows j = 0..121 copy face i = 1 westward to -2..0 and face i = 121 eastward to
            // 122..124. The j pass that follows overwrites rows -2..0 and 121..123, but only for
            // columns 0..122, so the corners are never written.
            copy_to_three_i(u, b, 1, -2, j, k);
            copy_to_three_i(u, b, 121, 122, j, k);
        }
        for (std::int32_t i = 0; i <= 122; ++i) {
            copy_to_three_j(u, b, 1, -2, i, k);
            copy_to_three_j(u, b, 120, 121, i, k);
        }
    }
}

void fill_v_halo(std::vector<float>& v) {
    const FieldBounds& b = v_face_bounds;
    for (std::int32_t k = 1; k <= top; ++k) {
        for (std::int32_t i = 0; i <= 121; ++i) {
            // The u fill with the axes swapped: the j pass runs first, from faces j = 1 and j =
            // 121, and the i pass then copies columns 1 and 120 for rows 0..122.
            copy_to_three_j(v, b, 1, -2, i, k);
            copy_to_three_j(v, b, 121, 122, i, k);
        }
        for (std::int32_t j = 0; j <= 122; ++j) {
            copy_to_three_i(v, b, 1, -2, j, k);
            copy_to_three_i(v, b, 120, 121, j, k);
        }
    }
}

void extrapolate_ghost_levels(std::vector<float>& a, const FieldBounds& bounds, std::int32_t ilo, std::int32_t ihi,
                              std::int32_t jlo, std::int32_t jhi) {
    const auto at = [&](std::int32_t i, std::int32_t j, std::int32_t k) -> float& {
        return a[word_index(bounds, i, j, k)];
    };
    for (std::int32_t j = jlo; j <= jhi; ++j) {
        for (std::int32_t i = ilo; i <= ihi; ++i) {
            // k = 0 is taken from levels 1..3 and k = 41 from levels 40..38, summed in this
            // grouping; only these two levels are written.
            at(i, j, 0) = at(i, j, 3) * ghost_w3 + (at(i, j, 1) * ghost_w1 + at(i, j, 2) * ghost_w2);
            at(i, j, 41) = at(i, j, 38) * ghost_w3 + (at(i, j, 40) * ghost_w1 + at(i, j, 39) * ghost_w2);
        }
    }
}

WindVolumes compute_wind_volumes(const std::vector<float>& zh) {
    const WindProfiles p = compute_wind_profiles(zh);
    WindVolumes w{std::vector<float>(word_count(u_face_bounds), 0.0f),
                  std::vector<float>(word_count(v_face_bounds), 0.0f)};
    // u fills faces i = 1..121 over rows 1..120 and v fills faces 1..120 over rows j = 1..121;
    // every other word is still zero.
    for (std::int32_t k = 1; k <= top; ++k) {
        for (std::int32_t j = 1; j <= 120; ++j) {
            for (std::int32_t i = 1; i <= 121; ++i)
                w.u[word_index(u_face_bounds, i, j, k)] = p.u[k];
        }
        for (std::int32_t j = 1; j <= 121; ++j) {
            for (std::int32_t i = 1; i <= 120; ++i)
                w.v[word_index(v_face_bounds, i, j, k)] = p.v[k];
        }
    }
    // The model subtracts the frame over 121 x 121 columns for both winds, one row or
    // column past each wind's own interior; the halo fills below overwrite most of it.
    for (std::int32_t k = 1; k <= top; ++k) {
        for (std::int32_t j = 1; j <= 121; ++j) {
            for (std::int32_t i = 1; i <= 121; ++i) {
                float& u = w.u[word_index(u_face_bounds, i, j, k)];
                // Written as adding the negated frame speed; e.g. 31 above 6 km becomes 18.5.
                u = u + (-frame_u);
                float& v = w.v[word_index(v_face_bounds, i, j, k)];
                v = v + (-frame_v);
            }
        }
    }
    fill_u_halo(w.u);
    fill_v_halo(w.v);
    extrapolate_ghost_levels(w.u, u_face_bounds, -2, 124, -2, 123);
    extrapolate_ghost_levels(w.v, v_face_bounds, -2, 123, -2, 124);
    // The second fill corrects words the first fill copied before their source was final. At k =
    // 20 the first i pass copies -12.5 from (1, 121) westward, and only the later j pass sets (1,
    // 121) to 18.5, so (-2, 121) becomes 18.5 only now. Levels 0 and 41 are skipped here and keep
    // the extrapolation of the first-pass values.
    fill_u_halo(w.u);
    fill_v_halo(w.v);
    return w;
}

std::vector<float> compute_bubble_volume(const std::vector<float>& xh, const std::vector<float>& yh,
                                         const std::vector<float>& zh) {
    const FieldBounds& b = scalar_bounds;
    std::vector<float> bubble(word_count(b), 0.0f);
    const auto square_of_quotient = [](float a, float r) { return (a / r) * (a / r); };
    for (std::int32_t k = 1; k <= top; ++k) {
        // zh needs no offset because its lower bound is 0; yh and xh are shifted by 2 through
        // their lower bound of -2.
        const float zs = square_of_quotient(zh[k] - bubble_height, bubble_height);
        for (std::int32_t j = 1; j <= 120; ++j) {
            const float ys = square_of_quotient(yh[j - b.jlo], bubble_radius_xy);
            for (std::int32_t i = 1; i <= 120; ++i) {
                const float xs = square_of_quotient(xh[i - b.ilo], bubble_radius_xy);
                // beta is the normalised distance from the centre; where beta < 1 the word is
                // cos(beta * pi / 2) squared, 1 at the centre and falling to 0 at the edge. With a
                // 10000 m radius and mass points at odd multiples of 500 m, only columns 51..70
                // can be warm.
                const float beta = std::sqrt(zs + (ys + xs));
                // Spelled 1 > beta: a NaN distance leaves the word at zero.
                if (bubble_edge > beta) {
                    const float c = ::cosf(beta * half_pi);
                    bubble[word_index(b, i, j, k)] = c * c;
                }
            }
        }
    }
    return bubble;
}
