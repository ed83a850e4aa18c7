#include "scientific/base_state.h"

#include <cmath>
#include <cstddef>

#include "scientific/float_literal.h"

// Arithmetic here is binary32, one rounding per operation, in the grouping written: the
// profiles must match the model's words exactly, so no expression is simplified.

namespace {

constexpr float ztr = 12000.0f;
constexpr float lower_exponent = 1.25f;
constexpr float theta_rise = 43.0f;
constexpr float theta_sfc = 300.0f;
constexpr float rh_drop = 0.75f;
constexpr float theta_tr = 343.0f;
constexpr float g_over_cp_ttr = 4.5795307e-05f;
constexpr float rh_top = 0.25f;
constexpr float rv_over_rd = 1.6077898f;
constexpr float rd_over_rv = 0.62197185f;
constexpr float gravity = 9.81f;
constexpr float half_cp = 502.85f;
constexpr float thv_sfc = 304.06274f;
constexpr float cp_over_rd = 3.5036929f;
constexpr float p00 = 100000.0f;
constexpr float t_zero_c = 273.15f;
constexpr float bolton_a = 17.67f;
constexpr float bolton_b = 29.65f;
constexpr float bolton_es0 = 611.2f;
constexpr float qv_max = 0.014f;
constexpr float rd = 287.04f;
constexpr float ghost_w1 = 1.875f;
constexpr float ghost_w2 = 1.25f;
constexpr float ghost_w3 = 0.375f;

static_assert(f32_bits(ztr) == 0x463B8000u);
static_assert(f32_bits(lower_exponent) == 0x3FA00000u);
static_assert(f32_bits(theta_rise) == 0x422C0000u);
static_assert(f32_bits(theta_sfc) == 0x43960000u);
static_assert(f32_bits(rh_drop) == 0x3F400000u);
static_assert(f32_bits(theta_tr) == 0x43AB8000u);
static_assert(f32_bits(g_over_cp_ttr) == 0x38401456u);
static_assert(f32_bits(rh_top) == 0x3E800000u);
static_assert(f32_bits(rv_over_rd) == 0x3FCDCC0Eu);
static_assert(f32_bits(rd_over_rv) == 0x3F1F398Cu);
static_assert(f32_bits(gravity) == 0x411CF5C3u);
static_assert(f32_bits(half_cp) == 0x43FB6CCDu);
static_assert(f32_bits(thv_sfc) == 0x43980808u);
static_assert(f32_bits(cp_over_rd) == 0x40603C81u);
static_assert(f32_bits(p00) == 0x47C35000u);
static_assert(f32_bits(t_zero_c) == 0x43889333u);
static_assert(f32_bits(bolton_a) == 0x418D5C29u);
static_assert(f32_bits(bolton_b) == 0x41ED3333u);
static_assert(f32_bits(bolton_es0) == 0x4418CCCDu);
static_assert(f32_bits(qv_max) == 0x3C656042u);
static_assert(f32_bits(rd) == 0x438F851Fu);
static_assert(f32_bits(ghost_w1) == 0x3FF00000u);
static_assert(f32_bits(ghost_w2) == 0x3FA00000u);
static_assert(f32_bits(ghost_w3) == 0x3EC00000u);
static_assert(f32_bits(1.0f) == 0x3F800000u && f32_bits(0.5f) == 0x3F000000u && f32_bits(0.0f) == 0u);

constexpr std::size_t top = 40;  // last physical level
constexpr int hydrostatic_passes = 20;

// Levels 0 and 41 from the three levels next to each.
void extrapolate_ghosts(std::vector<float>& a) {
    a[0] = (a[1] * ghost_w1 - a[2] * ghost_w2) + a[3] * ghost_w3;
    a[41] = (a[40] * ghost_w1 - a[39] * ghost_w2) + a[38] * ghost_w3;
}

float virtual_theta(float qv, float th) { return ((qv * rv_over_rd) + 1.0f) * th / (qv + 1.0f); }

// Potential temperature and relative humidity of levels 1..40.
void compute_sounding(const std::vector<float>& zh, std::vector<float>& th, std::vector<float>& rh) {
    for (std::size_t k = 1; k <= top; ++k) {
        const float z = zh[k];
        // Spelled ztr > z so that a NaN height takes the upper branch, as in the model.
        if (ztr > z) {
            const float r = ::powf(z / ztr, lower_exponent);
            th[k] = r * theta_rise + theta_sfc;
            rh[k] = r * (-rh_drop) + 1.0f;
        } else {
            th[k] = ::expf((z - ztr) * g_over_cp_ttr) * theta_tr;
            rh[k] = rh_top;
        }
    }
}

// Mixing ratio at one level from Bolton's saturation pressure, the vapour pressure held
// to half the total pressure.
float bolton_mixing_ratio(float th, float pi, float prs, float rh) {
    const float t = th * pi;
    const float es = ::expf(((t - t_zero_c) * bolton_a) / (t - bolton_b)) * bolton_es0;
    const float half_p = prs * 0.5f;
    const float e = (std::isnan(es) || half_p < es) ? half_p : es;
    const float q = ((e * rd_over_rv) / (prs - e)) * rh;
    return qv_max < q ? qv_max : q;
}

// One of the twenty fixed passes that balance pressure and humidity together.
void hydrostatic_pass(const std::vector<float>& zh, const std::vector<float>& th, const std::vector<float>& rh,
                      BaseStateProfiles& s) {
    for (std::size_t k = 1; k <= top; ++k)
        s.thv[k] = virtual_theta(s.qv[k], th[k]);
    s.pi[1] = (zh[1] * (-gravity)) / ((s.thv[1] + thv_sfc) * half_cp) + 1.0f;
    for (std::size_t k = 2; k <= top; ++k) {
        s.pi[k] = ((zh[k] - zh[k - 1]) * (-gravity)) / ((s.thv[k] + s.thv[k - 1]) * half_cp) + s.pi[k - 1];
    }
    for (std::size_t k = 1; k <= top; ++k)
        s.prs[k] = ::powf(s.pi[k], cp_over_rd) * p00;
    for (std::size_t k = 1; k <= top; ++k)
        s.qv[k] = bolton_mixing_ratio(th[k], s.pi[k], s.prs[k], rh[k]);
}

}  // namespace

BaseStateProfiles compute_base_state(const std::vector<float>& zh) {
    BaseStateProfiles s;
    for (std::vector<float>* p : {&s.pi, &s.prs, &s.rho, &s.thv, &s.th, &s.rth, &s.qv})
        p->assign(42, 0.0f);
    std::vector<float> rh(42, 0.0f);
    compute_sounding(zh, s.th, rh);
    for (int pass = 0; pass < hydrostatic_passes; ++pass)
        hydrostatic_pass(zh, s.th, rh, s);

    extrapolate_ghosts(s.pi);
    extrapolate_ghosts(s.th);
    extrapolate_ghosts(s.qv);
    for (std::size_t k = 0; k <= top + 1; ++k) {
        // The virtual temperature sees no negative vapour; the density keeps the raw
        // extrapolated mixing ratio, as the model does.
        const float q_plus = s.qv[k] > 0.0f ? s.qv[k] : 0.0f;
        s.thv[k] = virtual_theta(q_plus, s.th[k]);
        s.prs[k] = ::powf(s.pi[k], cp_over_rd) * p00;
        s.rho[k] = s.prs[k] / (((s.qv[k] * rv_over_rd) + 1.0f) * ((s.th[k] * rd) * s.pi[k]));
        s.rth[k] = 1.0f / s.th[k];
    }
    extrapolate_ghosts(s.rho);
    return s;
}
