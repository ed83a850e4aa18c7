/*
 * Builds the configuration and execution identity documents from constants, the domain's shape and
 * family, and the operator manifest digest, then hashes their canonical text. Nine configuration
 * members are shared; the real family adds five, giving 14, and the idealized family adds seven,
 * giving 16. Because the digests cover canonical text, any change to a key, a value or a constant
 * here changes both digests.
 */
#include "child_post_step/pair_identity_documents.h"

#include "deployment/pins.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

// Float constants are kept as sixteen-digit lowercase hex words, the form parse_exact_f64_bits
// accepts, so they enter the digest exactly.
constexpr std::string_view dt_half_second_f64_bits = "3fe0000000000000";
constexpr std::string_view fifty_m_f64_bits = "4049000000000000";
constexpr std::string_view ztop_15000_m_f64_bits = "40cd4c0000000000";

// Members both families carry with the same values.
std::vector<JsonMember> shared_configuration_members(const PairDomain& domain) {
    // The domain's nx, ny, nz are written in z, y, x order.
    const std::uint64_t shape_zyx[] = {domain.nz, domain.ny, domain.nx};
    return {
        {"domain_shape_zyx", u64_list_to_json(shape_zyx)},
        {"dt_f64_bits", json_string(dt_half_second_f64_bits)},
        {"dx_m_f64_bits", json_string(fifty_m_f64_bits)},
        {"dy_m_f64_bits", json_string(fifty_m_f64_bits)},
        {"equation_set", json_u64(2)},
        {"lateral_boundaries", json_array(lateral_boundary_numbers({2, 2, 2, 2}))},
        {"microphysics", json_string("wsm6-mp6")},
        {"psolver", json_u64(3)},
        {"ztop_m_f64_bits", json_string(ztop_15000_m_f64_bits)},
    };
}

}  // namespace

// Keeps the input order; {2, 2, 2, 2} becomes four JSON numbers 2, 2, 2, 2.
std::vector<JsonValue> lateral_boundary_numbers(const std::array<std::uint64_t, 4>& boundaries) {
    std::vector<JsonValue> numbers;
    numbers.reserve(boundaries.size());
    for (const std::uint64_t boundary : boundaries)
        numbers.push_back(json_u64(boundary));
    return numbers;
}

// Family members are added after the shared nine. "terrain" is a JSON bool for the real family but
// a string for the idealized one, so the same key differs in type.
JsonValue pair_configuration_json(const PairDomain& domain) {
    JsonValue configuration = json_object(shared_configuration_members(domain));
    if (domain.family == PairFamily::real) {
        json_object_add(configuration, "admission", json_string("production-real-50m-child"));
        json_object_add(configuration, "grid_sha256", json_string(deployment_pins::real_child_grid_sha256));
        json_object_add(configuration, "imove", json_u64(0));
        json_object_add(configuration, "stretch_schema", json_string("nimbrel-cm1.stretch-z1-child-15km/v1"));
        json_object_add(configuration, "terrain", json_bool(true));
        return configuration;
    }
    json_object_add(configuration, "admission", json_string("idealized-isnd7-iinit1-single-sounding-warm-bubble"));
    json_object_add(configuration, "dz_m_f64_bits", json_string("4069000000000000"));
    json_object_add(configuration, "iinit", json_u64(1));
    json_object_add(configuration, "irst", json_u64(0));
    json_object_add(configuration, "isnd", json_u64(7));
    json_object_add(configuration, "terrain", json_string("flat-zero-terrain"));
    json_object_add(configuration, "vertical_grid", json_string("uniform-200m"));
    return configuration;
}

// Three members either way: the real family pins the full-state manifest digest, the idealized one
// names the authority schema, and both add the operator digest and the family's schema.
JsonValue pair_execution_identity_json(PairFamily family, std::string_view operator_manifest_sha256) {
    JsonValue identity = json_object();
    if (family == PairFamily::real) {
        json_object_add(identity, "child_full_state_manifest_sha256",
                        json_string(deployment_pins::real_child_full_state_manifest_sha256));
    } else {
        json_object_add(identity, "idealized_source_schema", json_string(idealized_source_authority_schema));
    }
    json_object_add(identity, "operator_manifest_sha256", json_string(operator_manifest_sha256));
    json_object_add(identity, "schema", json_string(pair_family_info(family).execution_identity_schema));
    return identity;
}

// Domains that agree in family and shape give the same digest, since nothing else from the domain
// enters the document.
std::string pair_config_sha256(const PairDomain& domain) {
    return sha256_hex(json_to_canonical_string(pair_configuration_json(domain)));
}

std::string pair_execution_identity_sha256(PairFamily family, std::string_view operator_manifest_sha256) {
    return sha256_hex(json_to_canonical_string(pair_execution_identity_json(family, operator_manifest_sha256)));
}

}  // namespace child_post_step
