#pragma once

#include <cstdint>
#include <vector>

#include "scientific/scientific_state.h"

// The iwnd=2 wind volumes in the moving frame, completed the way GETSET completes them,
// and the iinit=1 warm bubble. The fill order decides the halo corners and ghost levels,
// which native captures and checkpoints carry word for word.

struct WindVolumes {
    std::vector<float> u;  // u_face allocation
    std::vector<float> v;  // v_face allocation
};

// zh: 42 mass-level heights.
WindVolumes compute_wind_volumes(const std::vector<float>& zh);

// xh, yh: 126 mass-point coordinates (index -2..123); zh: 42 heights. Scalar allocation.
std::vector<float> compute_bubble_volume(const std::vector<float>& xh, const std::vector<float>& yh,
                                         const std::vector<float>& zh);

// Zero-gradient lateral halos of levels 1..40, in place.
void fill_u_halo(std::vector<float>& u);
void fill_v_halo(std::vector<float>& v);

// Quadratic ghost levels 0 and 41 over columns ilo..ihi x jlo..jhi of a volume with
// allocation `bounds` (klo = 0); an empty range writes nothing.
void extrapolate_ghost_levels(std::vector<float>& a, const FieldBounds& bounds, std::int32_t ilo, std::int32_t ihi,
                              std::int32_t jlo, std::int32_t jhi);
