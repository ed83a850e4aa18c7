#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

// Facts of the model port's checkpoint carriers that kestrine and ravell both check: the
// sign rules, and the A time-level carriers that hold the same words as their current twins
// at a safe boundary. Both programs read the same carriers, so both check these lists.

// No word may be zero or negative.
inline constexpr std::array<std::string_view, 4> positive_checkpoint_carriers{"prs", "rho", "rr", "rf"};

// No word may be negative, in the carrier table's order, in which kestrine walks them.
inline constexpr std::array<std::string_view, 13> not_negative_checkpoint_carriers{
    "qa",
    "q3d",
    "closure.tkea",
    "component.effc",
    "component.effi",
    "component.effs",
    "component.mp_rainnc",
    "component.mp_rainncv",
    "component.mp_snownc",
    "component.mp_snowncv",
    "component.mp_graupelnc",
    "component.mp_graupelncv",
    "component.mp_sr",
};

// The same carriers in the order ravell walks them, its surface carriers by name. Each
// program names the first carrier that breaks the rule, so each keeps its own order.
inline constexpr std::array<std::string_view, 13> not_negative_checkpoint_carriers_pair_order{
    "qa",
    "q3d",
    "closure.tkea",
    "component.effc",
    "component.effi",
    "component.effs",
    "component.mp_graupelnc",
    "component.mp_graupelncv",
    "component.mp_rainnc",
    "component.mp_rainncv",
    "component.mp_snownc",
    "component.mp_snowncv",
    "component.mp_sr",
};
static_assert(std::is_permutation(not_negative_checkpoint_carriers.begin(), not_negative_checkpoint_carriers.end(),
                                  not_negative_checkpoint_carriers_pair_order.begin()),
              "both orders name the same carriers");

// Each A time-level carrier and its current twin.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> twin_checkpoint_carriers{{
    {"ua", "u3d"},
    {"va", "v3d"},
    {"wa", "w3d"},
    {"ppi", "pp3d"},
    {"tha", "th3d"},
    {"qa", "q3d"},
}};
