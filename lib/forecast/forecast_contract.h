#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/json.h"

// The caller's declaration of everything one forecast artifact carries. A built
// contract keeps its three spec lists sorted by name bytes; that order (contract order)
// is the order of the header entries, the payload and the raw arenas.

// Bound on one array, on one blob maximum and on a contract's array bytes plus blob maxima.
inline constexpr std::uint64_t forecast_payload_max_nbytes = 17179869184ULL;  // 16 GiB

enum class SchedulerScalarType : std::uint8_t { i64 = 0, u64 = 1, f64_bits = 2, boolean = 3 };

// "i64", "u64", "f64-bits", "bool".
std::string_view scheduler_scalar_type_text(SchedulerScalarType type);

struct ArraySpec {
    std::string name;
    std::string meaning;
    std::string units;
    std::string stagger;
    std::vector<std::int32_t> bounds;  // inclusive lower, upper per axis, in axis order
    std::vector<std::uint64_t> shape;  // extents in the caller's dimension order
};

struct SchedulerScalarSpec {
    std::string name;
    SchedulerScalarType type = SchedulerScalarType::u64;
};

struct ComponentBlobSpec {
    std::string name;
    std::string schema;
    std::uint64_t max_nbytes = 0;
};

struct ForecastContract {
    std::string profile_id;
    std::string config_sha256;
    std::string execution_identity_sha256;
    std::vector<ArraySpec> array_specs;
    std::vector<SchedulerScalarSpec> scheduler_scalar_specs;
    std::vector<ComponentBlobSpec> component_blob_specs;
};

// 1 to 64 bytes, a-z first, then a-z 0-9 . _ -; the label names the role in the message.
Result<void> check_carrier_name(std::string_view label, std::string_view name);

Result<ArraySpec> new_array_spec(std::string name, std::string meaning, std::string units, std::string stagger,
                                 std::vector<std::int32_t> bounds, std::vector<std::uint64_t> shape);
// Fortran bounds 1..extent for every axis, as new_array_spec takes them. An extent beyond
// the i32 range is refused with the caller's text.
Result<std::vector<std::int32_t>> one_based_bounds(std::span<const std::uint64_t> shape, std::string_view refusal);
Result<SchedulerScalarSpec> new_scheduler_scalar_spec(std::string name, SchedulerScalarType type);
Result<ComponentBlobSpec> new_component_blob_spec(std::string name, std::string schema, std::uint64_t max_nbytes);

// Checks the contract-level rules and sorts the lists; the specs were made by the
// constructors above and are not checked again.
Result<ForecastContract> new_forecast_contract(std::string profile_id, std::string config_sha256,
                                               std::string execution_identity_sha256,
                                               std::vector<ArraySpec> array_specs,
                                               std::vector<SchedulerScalarSpec> scheduler_scalar_specs,
                                               std::vector<ComponentBlobSpec> component_blob_specs);

Result<void> check_duplicate_scalar_names(std::span<const SchedulerScalarSpec> specs);
Result<void> check_duplicate_blob_names(std::span<const ComponentBlobSpec> specs);

// How one family counts float32 carrier bytes: the most elements it accepts and its
// refusal texts, in which "{}" stands for the carrier's name.
struct ArrayByteRule {
    std::uint64_t max_elements = 0;
    std::string_view shape_overflow;  // the product of the extents overflows 64 bits
    std::string_view above_max;       // more elements than max_elements
    std::string_view total_overflow;  // the sum over a list overflows 64 bits
};

// The contract's own rule: 4 x elements must fit 64 bits.
inline constexpr ArrayByteRule forecast_array_bytes{(std::uint64_t{1} << 62) - 1, "array {} shape product overflows",
                                                    "array {} byte count overflows",
                                                    "forecast contract array byte total overflows"};

// 4 x the product of the extents.
Result<std::uint64_t> array_spec_nbytes(const ArraySpec& spec, const ArrayByteRule& rule = forecast_array_bytes);
// The specs' byte counts summed in list order.
Result<std::uint64_t> total_array_nbytes(std::span<const ArraySpec> specs,
                                         const ArrayByteRule& rule = forecast_array_bytes);
Result<std::uint64_t> total_blob_max_nbytes(std::span<const ComponentBlobSpec> specs, std::uint64_t start_nbytes);

// Key sets only: the contract object and every spec object in it.
Result<void> check_contract_key_sets(const JsonValue& value);
Result<ForecastContract> parse_forecast_contract(const JsonValue& value);
JsonValue forecast_contract_to_json(const ForecastContract& contract);
// SHA-256 of the canonical text of forecast_contract_to_json: the contract's identity.
std::string forecast_contract_sha256(const ForecastContract& contract);
std::string contract_sha256_mismatch_error();
bool forecast_contract_eq(const ForecastContract& a, const ForecastContract& b);
