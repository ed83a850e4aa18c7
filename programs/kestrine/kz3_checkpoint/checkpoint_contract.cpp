/*
 * Builds the forecast contract for a KZ3 checkpoint from a capture selection and an operator
 * manifest digest. The carrier array specs come from the profile's carrier declarations, sorted by
 * name and checked against the profile's carrier count. Scheduler scalar specs are typed from
 * their cadence names, and three component blob specs are taken from a fixed list. The
 * configuration digest depends on the selection. The execution digest depends only on the manifest
 * digest, so two selections with one manifest differ only in their configuration digest and their
 * carriers.
 */
#include "kz3_checkpoint/checkpoint_contract.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_profile.h"
#include "kz3_checkpoint/scheduler_extension.h"
#include "sha256/sha256.h"

namespace {

// Picks a scalar type from the name alone. The prefix test runs first, so any name starting
// "completed_" is u64. The three exact names map to f64 bits or i64, and every other name falls
// through to boolean.
SchedulerScalarType cadence_type(std::string_view name) {
    if (name.starts_with("completed_")) return SchedulerScalarType::u64;
    if (name == "mass1_f64") return SchedulerScalarType::f64_bits;
    if (name == "next_stage" || name == "scalar_next_nrk") return SchedulerScalarType::i64;
    return SchedulerScalarType::boolean;
}

// Turns the profile's carrier declarations, sized for the crop, into array specs, and fails on the
// first declaration whose extents or spec cannot be formed.
Result<std::vector<ArraySpec>> carrier_specs(const CaptureSelection& selection) {
    std::vector<ArraySpec> specs;
    for (CarrierDeclaration& carrier : carrier_declarations(selection.profile, selection.crop_ny, selection.crop_nx)) {
        // Each extent becomes a 1..extent pair of i32 bounds. For example, shape {75,300,301}
        // gives bounds {1,75,1,300,1,301}. An extent too large for i32 fails here.
        Result<std::vector<std::int32_t>> bounds = one_based_bounds(carrier.shape, "KZ3 extent does not fit i32");
        if (!bounds) return fail(bounds.error());
        Result<ArraySpec> spec =
            new_array_spec(std::move(carrier.name), std::move(carrier.meaning), std::move(carrier.units),
                           std::move(carrier.stagger), std::move(*bounds), std::move(carrier.shape));
        if (!spec) return fail(spec.error());
        specs.push_back(std::move(*spec));
    }
    // Sorting by name makes the array order, and so the contract digest, independent of the order
    // in which carriers are declared.
    std::stable_sort(specs.begin(), specs.end(),
                     [](const ArraySpec& a, const ArraySpec& b) { return a.name < b.name; });
    // The views point into the strings of specs, which is no longer modified. A repeated name
    // collapses in the set, so names.size() falls below specs.size().
    std::set<std::string_view> names;
    for (const ArraySpec& spec : specs)
        names.insert(spec.name);
    const std::size_t expected = profile_row(selection.profile).carrier_count;
    // Both the list length and the count of distinct names must equal the profile's carrier_count.
    // Two carriers sharing a name therefore fail here even when the total is right.
    if (specs.size() != expected || names.size() != expected) return fail("KZ3 checkpoint carrier inventory drifted");
    return specs;
}

// Builds one scheduler scalar spec per typed cadence name, in the order that typed_cadence_names
// yields them.
Result<std::vector<SchedulerScalarSpec>> cadence_specs() {
    std::vector<SchedulerScalarSpec> specs;
    for (const std::string_view name : typed_cadence_names()) {
        Result<SchedulerScalarSpec> spec = new_scheduler_scalar_spec(std::string(name), cadence_type(name));
        if (!spec) return fail(spec.error());
        specs.push_back(std::move(*spec));
    }
    return specs;
}

// Each of the three blobs pairs a fixed name with its schema string. The inspector looks for
// exactly these pairs when it locates the blobs of a checkpoint.
Result<std::vector<ComponentBlobSpec>> component_blob_specs() {
    constexpr std::pair<std::string_view, std::string_view> blobs[] = {
        {"kz3_identity", "kz3.forecast-checkpoint-identity/v1"},
        {"kz3_operator_manifest", "kz3.operator-source-manifest/v1"},
        {"kz3_scheduler_extension", "kz3.scheduler-extension/v1"},
    };
    std::vector<ComponentBlobSpec> specs;
    for (const auto& [name, schema] : blobs) {
        Result<ComponentBlobSpec> spec = new_component_blob_spec(std::string(name), std::string(schema), 65536);
        if (!spec) return fail(spec.error());
        specs.push_back(std::move(*spec));
    }
    return specs;
}

}  // namespace

// Contains no selection field, so every profile and crop built with one manifest digest hashes to
// the same execution identity.
JsonValue execution_identity_document(std::string_view operator_manifest_sha256) {
    JsonValue document = json_object();
    json_object_add(document, "authority", authority_document());
    json_object_add(document, "carrier_abi", json_string(std::string(kz3_carrier_abi)));
    json_object_add(document, "model", json_string(std::string(kz3_model_name)));
    json_object_add(document, "operator_manifest_sha256", json_string(std::string(operator_manifest_sha256)));
    json_object_add(document, "transition_contracts", transition_contracts_document());
    return document;
}

// The config digest is the SHA-256 of the canonical configuration JSON, and the execution digest
// is the SHA-256 of the canonical execution identity JSON.
Result<ForecastContract> build_checkpoint_contract(const CaptureSelection& selection,
                                                   std::string_view operator_manifest_sha256) {
    const ProfileRow& profile = profile_row(selection.profile);
    std::string config_sha256 = sha256_hex(json_to_canonical_string(configuration_document(selection)));
    std::string execution_sha256 =
        sha256_hex(json_to_canonical_string(execution_identity_document(operator_manifest_sha256)));
    // Rejects an empty or out-of-domain crop before any carrier shape is derived from it. For
    // example, origin 1,0 with a 300x300 crop fails here.
    if (Result<void> domain = check_capture_domain(selection); !domain) return fail(domain.error());
    Result<std::vector<ArraySpec>> arrays = carrier_specs(selection);
    if (!arrays) return fail(arrays.error());
    Result<std::vector<SchedulerScalarSpec>> scalars = cadence_specs();
    if (!scalars) return fail(scalars.error());
    Result<std::vector<ComponentBlobSpec>> blobs = component_blob_specs();
    if (!blobs) return fail(blobs.error());
    return new_forecast_contract(std::string(profile.profile_id), std::move(config_sha256), std::move(execution_sha256),
                                 std::move(*arrays), std::move(*scalars), std::move(*blobs));
}
