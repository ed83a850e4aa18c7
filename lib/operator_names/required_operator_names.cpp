/*
 * Holds the fixed list of required operator names and builds a sample manifest from it. The array
 * is stored in byte order, and sample_operator_manifest walks it in that order, pairing each name
 * with the SHA-256 hex of a fixed phrase plus the name, so the operator keys come out already
 * sorted.
 */
#include "operator_names/required_operator_names.h"

#include <array>

#include "sha256/sha256.h"

namespace {

constexpr std::array<std::string_view, 22> operator_names{
    "closure.coordinator",
    "closure.rayleigh-held",
    "closure.scalar-turbulence",
    "closure.sgs-local",
    "closure.sgs-stress",
    "closure.terrain-deformation",
    "closure.tke-evolution",
    "dynamics.apmasscon",
    "dynamics.lateral-closure",
    "dynamics.moist-stage-bridge",
    "dynamics.momentum-advection5",
    "dynamics.momentum-rk",
    "dynamics.psolver3-terrain-open",
    "dynamics.scalar-advection5",
    "dynamics.scalar-moist-rk",
    "dynamics.sound3-open",
    "dynamics.terrain-open-boundary",
    "forecast.coordinator",
    "physics.tesk-wsm6-estate",
    "physics.transition",
    "physics.wsm6-pdefq",
    "state.initialized-product-terrain-open",
};

}  // namespace

std::span<const std::string_view> required_operator_names() { return operator_names; }

std::string sample_operator_manifest() {
    std::string text = R"({"model":"KZ3","operators":{)";
    for (const std::string_view name : required_operator_names()) {
        // A comma goes before every name except the first; the first is recognised because the
        // text still ends at the object's opening brace.
        if (text.back() != '{') text += ",";
        text += "\"" + std::string(name) + "\":\"" + sha256_hex("kz3 sample operator " + std::string(name)) + "\"";
    }
    // Placing schema last keeps the top-level keys model, operators and schema in byte order.
    return text + R"(},"schema":"kz3.operator-source-manifest/v1"})";
}
