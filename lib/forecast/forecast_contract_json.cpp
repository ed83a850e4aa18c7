// The contract document: key sets, parser, JSON form and canonical digest.
#include <array>
#include <string>

#include "base/messages.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_json_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// These are the exact key sets required of the contract object and of each spec object, written in
// sorted order. That is the order in which forecast_contract_to_json adds the members.
constexpr std::array<std::string_view, 6> contract_keys = {"array_specs",   "component_blob_specs",
                                                           "config_sha256", "execution_identity_sha256",
                                                           "profile_id",    "scheduler_scalar_specs"};
constexpr std::array<std::string_view, 6> array_spec_keys = {"bounds", "meaning", "name", "shape", "stagger", "units"};
constexpr std::array<std::string_view, 2> scalar_spec_keys = {"name", "type"};
constexpr std::array<std::string_view, 3> blob_spec_keys = {"max_nbytes", "name", "schema"};

Result<std::span<const JsonValue>> spec_list(const JsonValue& contract, std::string_view key,
                                             std::span<const std::string_view> spec_keys, std::string_view spec_label) {
    const Result<std::span<const JsonValue>> list = json_as_array(checked_member(contract, key));
    if (!list) return with_context("forecast contract." + std::string(key), list.error());
    for (const JsonValue& spec : *list) {
        if (Result<void> r = json_object_with_keys(spec, spec_keys, spec_label); !r) return fail(r.error());
    }
    return list;
}

Result<std::string> string_member(const JsonValue& object, std::string_view key, std::string_view label) {
    // The error context is "<label>.<key>", matching the prefix used by spec_list.
    const Result<std::string_view> text = json_as_str(checked_member(object, key));
    if (!text) return with_context(std::string(label) + "." + std::string(key), text.error());
    return std::string(*text);
}

Result<ArraySpec> parse_array_spec(const JsonValue& spec) {
    // Bounds are read first, then shape, then the four texts. All semantic rules are left to
    // new_array_spec.
    constexpr std::string_view label = "forecast array contract";
    const Result<std::span<const JsonValue>> bound_items = json_as_array(checked_member(spec, "bounds"));
    if (!bound_items) return with_context("forecast array contract.bounds", bound_items.error());
    std::vector<std::int32_t> bounds;
    for (const JsonValue& item : *bound_items) {
        const Result<std::int64_t> bound = json_as_i64(item);
        if (!bound) return with_context("forecast array bound", bound.error());
        // Bounds are read as i64 and then narrowed. A bound of 2147483648 is refused as not
        // fitting i32 rather than being wrapped.
        if (*bound < INT32_MIN || *bound > INT32_MAX) {
            return fail("forecast array bound " + std::to_string(*bound) + " does not fit i32");
        }
        bounds.push_back(static_cast<std::int32_t>(*bound));
    }
    const Result<std::span<const JsonValue>> shape_items = json_as_array(checked_member(spec, "shape"));
    if (!shape_items) return with_context("forecast array contract.shape", shape_items.error());
    std::vector<std::uint64_t> shape;
    for (const JsonValue& item : *shape_items) {
        const Result<std::uint64_t> extent = json_as_u64(item);
        if (!extent) return with_context("forecast array shape", extent.error());
        shape.push_back(*extent);
    }
    // The texts are kept in new_array_spec's parameter order: name, meaning, units, stagger.
    std::array<std::string, 4> texts;
    constexpr std::array<std::string_view, 4> text_keys = {"name", "meaning", "units", "stagger"};
    for (std::size_t i = 0; i < text_keys.size(); ++i) {
        Result<std::string> text = string_member(spec, text_keys[i], label);
        if (!text) return fail(text.error());
        texts[i] = std::move(*text);
    }
    return new_array_spec(std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                          std::move(bounds), std::move(shape));
}

Result<SchedulerScalarSpec> parse_scalar_spec(const JsonValue& spec) {
    constexpr std::string_view label = "forecast scalar contract";
    Result<std::string> name = string_member(spec, "name", label);
    if (!name) return fail(name.error());
    const Result<std::string> type_text = string_member(spec, "type", label);
    if (!type_text) return fail(type_text.error());
    // Matching is exact and case-sensitive, so "BOOL" is unknown. The carrier-name rules run only
    // inside new_scheduler_scalar_spec, so an unknown type is reported even when the name is also
    // invalid.
    for (const SchedulerScalarType type : {SchedulerScalarType::i64, SchedulerScalarType::u64,
                                           SchedulerScalarType::f64_bits, SchedulerScalarType::boolean}) {
        if (*type_text == scheduler_scalar_type_text(type)) return new_scheduler_scalar_spec(std::move(*name), type);
    }
    return fail("forecast scalar contract type " + quoted(*type_text) + " is unknown");
}

Result<ComponentBlobSpec> parse_blob_spec(const JsonValue& spec) {
    constexpr std::string_view label = "forecast component contract";
    Result<std::string> name = string_member(spec, "name", label);
    if (!name) return fail(name.error());
    Result<std::string> schema = string_member(spec, "schema", label);
    if (!schema) return fail(schema.error());
    // max_nbytes must be a JSON u64. Its limit is checked by new_component_blob_spec.
    const Result<std::uint64_t> max_nbytes = require_u64_field(spec, "max_nbytes", label);
    if (!max_nbytes) return fail(max_nbytes.error());
    return new_component_blob_spec(std::move(*name), std::move(*schema), *max_nbytes);
}

template <class Spec, class Parse>
Result<std::vector<Spec>> parse_specs(const JsonValue& contract, std::string_view key, Parse parse) {
    std::vector<Spec> specs;
    for (const JsonValue& item : checked_member(contract, key).elements) {
        Result<Spec> spec = parse(item);
        if (!spec) return fail(spec.error());
        specs.push_back(std::move(*spec));
    }
    return specs;
}

}  // namespace

Result<void> check_contract_key_sets(const JsonValue& value) {
    // Checks only structure: the top-level keys, then each list's element keys in the order
    // arrays, scalars, blobs. No values are parsed.
    if (Result<void> r = json_object_with_keys(value, contract_keys, "forecast contract"); !r) return r;
    if (auto r = spec_list(value, "array_specs", array_spec_keys, "forecast array contract"); !r)
        return fail(r.error());
    if (auto r = spec_list(value, "scheduler_scalar_specs", scalar_spec_keys, "forecast scalar contract"); !r) {
        return fail(r.error());
    }
    if (auto r = spec_list(value, "component_blob_specs", blob_spec_keys, "forecast component contract"); !r) {
        return fail(r.error());
    }
    return {};
}

Result<ForecastContract> parse_forecast_contract(const JsonValue& value) {
    // The key-set check must come first because parse_specs assumes each list member is an array.
    if (Result<void> r = check_contract_key_sets(value); !r) return fail(r.error());
    Result<std::vector<ArraySpec>> arrays = parse_specs<ArraySpec>(value, "array_specs", parse_array_spec);
    if (!arrays) return fail(arrays.error());
    Result<std::vector<SchedulerScalarSpec>> scalars =
        parse_specs<SchedulerScalarSpec>(value, "scheduler_scalar_specs", parse_scalar_spec);
    if (!scalars) return fail(scalars.error());
    Result<std::vector<ComponentBlobSpec>> blobs =
        parse_specs<ComponentBlobSpec>(value, "component_blob_specs", parse_blob_spec);
    if (!blobs) return fail(blobs.error());
    // The three identity texts are read after all specs, so a bad spec is reported before a bad
    // profile id or digest text.
    std::array<std::string, 3> texts;
    constexpr std::array<std::string_view, 3> text_keys = {"profile_id", "config_sha256", "execution_identity_sha256"};
    for (std::size_t i = 0; i < text_keys.size(); ++i) {
        Result<std::string> text = string_member(value, text_keys[i], "forecast contract");
        if (!text) return fail(text.error());
        texts[i] = std::move(*text);
    }
    // new_forecast_contract sorts the lists, so a document with unsorted lists still parses, but
    // writing the result back will not reproduce that document's text.
    return new_forecast_contract(std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(*arrays),
                                 std::move(*scalars), std::move(*blobs));
}

// Members are added by move, in key order: an initializer list would copy every spec's
// tree once more, which for thousands of arrays costs more than the digest itself.
JsonValue forecast_contract_to_json(const ForecastContract& contract) {
    JsonValue arrays = json_array();
    arrays.elements.reserve(contract.array_specs.size());
    for (const ArraySpec& spec : contract.array_specs) {
        JsonValue bounds = json_array();
        bounds.elements.reserve(spec.bounds.size());
        for (const std::int32_t bound : spec.bounds)
            bounds.elements.push_back(json_i64(bound));
        JsonValue entry = json_object();
        // Six matches the number of members added below.
        entry.members.reserve(6);
        json_object_add(entry, "bounds", std::move(bounds));
        json_object_add(entry, "meaning", json_string(spec.meaning));
        json_object_add(entry, "name", json_string(spec.name));
        json_object_add(entry, "shape", u64_list_to_json(spec.shape));
        json_object_add(entry, "stagger", json_string(spec.stagger));
        json_object_add(entry, "units", json_string(spec.units));
        arrays.elements.push_back(std::move(entry));
    }
    JsonValue scalars = json_array();
    for (const SchedulerScalarSpec& spec : contract.scheduler_scalar_specs) {
        JsonValue entry = json_object();
        json_object_add(entry, "name", json_string(spec.name));
        json_object_add(entry, "type", json_string(std::string(scheduler_scalar_type_text(spec.type))));
        scalars.elements.push_back(std::move(entry));
    }
    JsonValue blobs = json_array();
    for (const ComponentBlobSpec& spec : contract.component_blob_specs) {
        JsonValue entry = json_object();
        json_object_add(entry, "max_nbytes", json_u64(spec.max_nbytes));
        json_object_add(entry, "name", json_string(spec.name));
        json_object_add(entry, "schema", json_string(spec.schema));
        blobs.elements.push_back(std::move(entry));
    }
    // The top-level members are added in the order of contract_keys.
    JsonValue document = json_object();
    json_object_add(document, "array_specs", std::move(arrays));
    json_object_add(document, "component_blob_specs", std::move(blobs));
    json_object_add(document, "config_sha256", json_string(contract.config_sha256));
    json_object_add(document, "execution_identity_sha256", json_string(contract.execution_identity_sha256));
    json_object_add(document, "profile_id", json_string(contract.profile_id));
    json_object_add(document, "scheduler_scalar_specs", std::move(scalars));
    return document;
}

std::string forecast_contract_sha256(const ForecastContract& contract) {
    // The digest covers the canonical text of the JSON form, so renaming a key or changing how any
    // field is written changes every contract's identity.
    return sha256_hex(json_to_canonical_string(forecast_contract_to_json(contract)));
}
