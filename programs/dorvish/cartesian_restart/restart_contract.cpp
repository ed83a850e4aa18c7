/*
 * Derives a Cartesian restart's forecast contract from its inventory alone. Each carrier becomes
 * one array spec, in inventory order. The eight scalars come from restart_scalar_rows, and two
 * blob specs follow: the inventory's, then the scheduler's. Everything is handed to
 * new_forecast_contract under the restart profile id. The first refusal from any spec constructor
 * or from the contract itself is returned, and nothing partial is kept.
 */
#include "cartesian_restart/restart_contract.h"

namespace {

// A "<f8" carrier gets a trailing axis of 2, because each binary64 element is carried as two
// binary32 words; shape [40] becomes [40,2] with bounds {1,40,1,2}. one_based_bounds turns each
// extent into a 1..n pair and refuses any extent that does not fit i32, such as 2147483648. That
// refusal comes before new_array_spec runs.
Result<ArraySpec> array_spec_of_carrier(const RestartCarrier& carrier) {
    std::vector<std::uint64_t> shape = carrier.shape;
    if (carrier.dtype == RestartDtype::f8) shape.push_back(2);
    Result<std::vector<std::int32_t>> bounds = one_based_bounds(shape, "Cartesian extent does not fit i32");
    if (!bounds) return fail(bounds.error());
    const std::string_view stagger = carrier.dtype == RestartDtype::f8
                                         ? "registry allocation, binary64 as binary32 word pairs"
                                         : "registry allocation";
    return new_array_spec(carrier.name, "Cartesian runtime device registry carrier, raw words", "model-specific",
                          std::string(stagger), std::move(*bounds), std::move(shape));
}

}  // namespace

// Fixes only the profile id; the rest goes straight to new_forecast_contract.
Result<ForecastContract> new_restart_contract(std::string config_sha256, std::string execution_identity_sha256,
                                              std::vector<ArraySpec> array_specs,
                                              std::vector<SchedulerScalarSpec> scheduler_scalar_specs,
                                              std::vector<ComponentBlobSpec> component_blob_specs) {
    return new_forecast_contract(std::string(restart_profile_id), std::move(config_sha256),
                                 std::move(execution_identity_sha256), std::move(array_specs),
                                 std::move(scheduler_scalar_specs), std::move(component_blob_specs));
}

Result<ForecastContract> derive_restart_contract(const RestartInventory& inventory) {
    std::vector<ArraySpec> arrays;
    arrays.reserve(inventory.carriers.size());
    for (const RestartCarrier& carrier : inventory.carriers) {
        Result<ArraySpec> spec = array_spec_of_carrier(carrier);
        if (!spec) return fail(spec.error());
        arrays.push_back(std::move(*spec));
    }
    std::vector<SchedulerScalarSpec> scalars;
    // Scalar specs follow the table's order, which the contract test relies on by index.
    for (const RestartScalarRow& row : restart_scalar_rows) {
        Result<SchedulerScalarSpec> spec = new_scheduler_scalar_spec(std::string(row.name), row.type);
        if (!spec) return fail(spec.error());
        scalars.push_back(std::move(*spec));
    }
    std::vector<ComponentBlobSpec> blobs;
    // Both blobs get the same cap, restart_document_max_nbytes, and both caps count toward the
    // contract's byte total.
    for (const auto& [name, schema] : {std::pair{restart_inventory_blob_name, restart_inventory_schema},
                                       std::pair{restart_scheduler_blob_name, restart_scheduler_schema}}) {
        Result<ComponentBlobSpec> spec =
            new_component_blob_spec(std::string(name), std::string(schema), restart_document_max_nbytes);
        if (!spec) return fail(spec.error());
        blobs.push_back(std::move(*spec));
    }
    // The config digest is the inventory's identity_sha256 and the execution identity is the
    // SHA-256 of the inventory bytes, so different inventory bytes give a different contract
    // digest.
    return new_restart_contract(inventory.identity_sha256, inventory.sha256, std::move(arrays), std::move(scalars),
                                std::move(blobs));
}
