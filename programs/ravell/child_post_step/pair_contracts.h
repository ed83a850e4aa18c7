#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "child_post_step/pair_family.h"
#include "forecast/forecast_contract.h"

// The two contracts of a post-step pair, built by the tool rather than read: the
// checkpoint (37 float32 carriers of the state after one completed large step) and the
// render history frame (13 carriers). Pure functions: the same domain and operator
// manifest digest always give byte-identical contracts.
namespace child_post_step {

// Every component blob of a pair contract admits at most this many bytes.
inline constexpr std::uint64_t pair_component_blob_max_nbytes = 131072;

// The carrier names of each contract, in contract (name byte) order.
std::span<const std::string_view> child_checkpoint_carriers();
std::span<const std::string_view> child_history_carriers();

// Component blob names; the idealized family carries the fourth.
inline constexpr std::string_view operator_manifest_blob_name = "kz3_child_operator_manifest";
inline constexpr std::string_view post_step_identity_blob_name = "kz3_child_post_step_identity";
inline constexpr std::string_view scheduler_extension_blob_name = "kz3_child_scheduler_extension";
inline constexpr std::string_view source_authority_blob_name = "kz3_idealized_isnd7_iinit1_source_authority";

// The operator manifest digest is copied into the execution identity unchecked.
Result<ForecastContract> build_checkpoint_contract(const PairDomain& domain, std::string_view operator_manifest_sha256);
Result<ForecastContract> build_history_contract(const PairDomain& domain, std::string_view operator_manifest_sha256);

// One carrier with bounds 1..extent on every axis.
Result<ArraySpec> new_child_array_spec(std::string_view name, std::string_view meaning, std::string_view units,
                                       std::string_view stagger, std::vector<std::uint64_t> shape);

// The two identity digests, the 17 scalars and the family's blobs around the given
// carriers, validated and put in contract order.
Result<ForecastContract> build_pair_contract(std::string_view profile_id, const PairDomain& domain,
                                             std::string_view operator_manifest_sha256,
                                             std::vector<ArraySpec> array_specs);

// The same 17 scheduler scalars in both contracts of both families, in name order.
std::vector<SchedulerScalarSpec> pair_scheduler_scalar_specs();

// Bytes of one float32 carrier, 4 x its shape product: "child carrier {} shape
// overflows", "child carrier byte count overflows".
Result<std::uint64_t> child_carrier_nbytes(const ArraySpec& spec);

// Bytes of all float32 carriers of a contract, or of its array specs.
Result<std::uint64_t> contract_array_nbytes(const ForecastContract& contract);
Result<std::uint64_t> contract_array_nbytes(std::span<const ArraySpec> specs);

}  // namespace child_post_step
