#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "child_post_step/pair_family.h"
#include "json/json.h"

// The two documents every pair contract commits to by SHA-256: the configuration the
// carriers belong to (`config_sha256`) and what produced the state
// (`execution_identity_sha256`). Both are built from fixed values, the domain and the
// operator manifest digest; they are never read from a file.
namespace child_post_step {

// The configuration object of the domain's family (14 keys real, 16 idealized).
JsonValue pair_configuration_json(const PairDomain& domain);

// The execution identity object; the operator manifest SHA-256 is copied unchanged.
JsonValue pair_execution_identity_json(PairFamily family, std::string_view operator_manifest_sha256);

// Four JSON numbers holding the integers' decimal texts.
std::vector<JsonValue> lateral_boundary_numbers(const std::array<std::uint64_t, 4>& boundaries);

// SHA-256 of the canonical text of each document.
std::string pair_config_sha256(const PairDomain& domain);
std::string pair_execution_identity_sha256(PairFamily family, std::string_view operator_manifest_sha256);

}  // namespace child_post_step
