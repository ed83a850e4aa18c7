/*
 * Builds the checkpoint and history contracts of a pair from fixed tables. Each inventory name is
 * looked up in a row table that gives its meaning, units, stagger and shape class, and the pair's
 * domain turns that class into extents. The built specs must carry exactly the inventory's names
 * before build_pair_contract adds the config and execution-identity digests, the typed cadence
 * scalars and the family's component blobs. Carrier and contract byte counts are overflow-checked
 * products and sums over 4-byte words.
 */
#include "child_post_step/pair_contracts.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "child_post_step/child_scheduler_record.h"
#include "child_post_step/pair_identity_documents.h"

namespace child_post_step {

namespace {

// Each class selects one extent pattern in shape_of; rows name a class rather than spelling out
// extents, so one domain sizes every carrier.
enum class ShapeClass : std::uint8_t { mass, x_face, y_face, z_face, species, surface, west_east, south_north };

// One table row: the texts written into a carrier's ArraySpec, plus the shape class its extents
// come from.
struct CarrierRow {
    std::string_view name;
    std::string_view meaning;
    std::string_view units;
    std::string_view stagger;
    ShapeClass shape;
};

constexpr std::string_view effective_size = "WSM6 persistent effective-size carrier";
constexpr std::string_view surface_carrier = "WSM6 persistent surface carrier";
constexpr std::string_view held_tendency = "WSM6 held tendency";
constexpr std::string_view exner_carrier = "Exner perturbation carrier";
constexpr std::string_view packed_moisture = "packed six-species moisture carrier";
constexpr std::string_view radiation_history = "all-open radiation history";
constexpr std::string_view theta_carrier = "theta perturbation carrier";

// Rows are found by name, so their order here does not matter; the inventory decides which
// carriers a contract has and in what order.
constexpr std::array<CarrierRow, 37> checkpoint_rows{{
    {"closure.tkea", "prognostic Deardorff TKE A carrier", "m2 s-2", "z face", ShapeClass::z_face},
    {"component.effc", effective_size, "m", "scalar", ShapeClass::mass},
    {"component.effi", effective_size, "m", "scalar", ShapeClass::mass},
    {"component.effs", effective_size, "m", "scalar", ShapeClass::mass},
    {"component.h_diabatic", "WSM6 persistent diabatic heating", "K s-1", "scalar", ShapeClass::mass},
    {"component.mp_graupelnc", surface_carrier, "mm", "surface", ShapeClass::surface},
    {"component.mp_graupelncv", surface_carrier, "mm", "surface", ShapeClass::surface},
    {"component.mp_rainnc", surface_carrier, "mm", "surface", ShapeClass::surface},
    {"component.mp_rainncv", surface_carrier, "mm", "surface", ShapeClass::surface},
    {"component.mp_snownc", surface_carrier, "mm", "surface", ShapeClass::surface},
    {"component.mp_snowncv", surface_carrier, "mm", "surface", ShapeClass::surface},
    {"component.mp_sr", surface_carrier, "1", "surface", ShapeClass::surface},
    {"held.qcten", held_tendency, "kg kg-1 s-1", "scalar", ShapeClass::mass},
    {"held.qpten", held_tendency, "s-1", "scalar", ShapeClass::mass},
    {"held.qtten", held_tendency, "K s-1", "scalar", ShapeClass::mass},
    {"held.qvten", held_tendency, "kg kg-1 s-1", "scalar", ShapeClass::mass},
    {"pp3d", exner_carrier, "1", "scalar", ShapeClass::mass},
    {"ppi", exner_carrier, "1", "scalar", ShapeClass::mass},
    {"ppx", exner_carrier, "1", "scalar", ShapeClass::mass},
    {"prs", "diagnostic pressure", "Pa", "scalar", ShapeClass::mass},
    {"q3d", packed_moisture, "kg kg-1", "species,scalar", ShapeClass::species},
    {"qa", packed_moisture, "kg kg-1", "species,scalar", ShapeClass::species},
    {"radbce", radiation_history, "varies", "west/east boundary plane", ShapeClass::west_east},
    {"radbcn", radiation_history, "varies", "south/north boundary plane", ShapeClass::south_north},
    {"radbcs", radiation_history, "varies", "south/north boundary plane", ShapeClass::south_north},
    {"radbcw", radiation_history, "varies", "west/east boundary plane", ShapeClass::west_east},
    {"rf", "interface density factor", "model-specific", "z face", ShapeClass::z_face},
    {"rho", "diagnostic density", "kg m-3", "scalar", ShapeClass::mass},
    {"rr", "reciprocal density", "m3 kg-1", "scalar", ShapeClass::mass},
    {"th3d", theta_carrier, "K", "scalar", ShapeClass::mass},
    {"tha", theta_carrier, "K", "scalar", ShapeClass::mass},
    {"u3d", "zonal velocity carrier", "m s-1", "x face", ShapeClass::x_face},
    {"ua", "zonal velocity carrier", "m s-1", "x face", ShapeClass::x_face},
    {"v3d", "meridional velocity carrier", "m s-1", "y face", ShapeClass::y_face},
    {"va", "meridional velocity carrier", "m s-1", "y face", ShapeClass::y_face},
    {"w3d", "vertical velocity carrier", "m s-1", "z face", ShapeClass::z_face},
    {"wa", "vertical velocity carrier", "m s-1", "z face", ShapeClass::z_face},
}};

// Ten history carriers repeat a checkpoint carrier's units, stagger and shape under a
// "live" meaning; the three sealed static carriers exist only here.
constexpr std::array<CarrierRow, 13> history_rows{{
    {"closure.tkea", "live Deardorff TKE A carrier", "m2 s-2", "z face", ShapeClass::z_face},
    {"pp3d", "live Exner perturbation", "1", "scalar", ShapeClass::mass},
    {"prs", "live diagnostic pressure", "Pa", "scalar", ShapeClass::mass},
    {"q3d", "live packed six-species moisture", "kg kg-1", "species,scalar", ShapeClass::species},
    {"rf", "live interface density factor", "model-specific", "z face", ShapeClass::z_face},
    {"rho", "live diagnostic density", "kg m-3", "scalar", ShapeClass::mass},
    {"terrain_msl", "sealed child terrain elevation", "m", "surface", ShapeClass::surface},
    {"th3d", "live theta perturbation", "K", "scalar", ShapeClass::mass},
    {"total_geopotential_zf", "sealed total z-face geopotential", "m2 s-2", "z face", ShapeClass::z_face},
    {"u3d", "live zonal velocity", "m s-1", "x face", ShapeClass::x_face},
    {"v3d", "live meridional velocity", "m s-1", "y face", ShapeClass::y_face},
    {"w3d", "live vertical velocity", "m s-1", "z face", ShapeClass::z_face},
    {"zf", "sealed child z-face height", "m", "z face", ShapeClass::z_face},
}};

// The inventories are kept apart from the rows so that an edit to either is caught by
// the lookup or the drift check instead of silently changing a sealed arena.
constexpr std::array<std::string_view, 37> checkpoint_inventory{
    "closure.tkea",
    "component.effc",
    "component.effi",
    "component.effs",
    "component.h_diabatic",
    "component.mp_graupelnc",
    "component.mp_graupelncv",
    "component.mp_rainnc",
    "component.mp_rainncv",
    "component.mp_snownc",
    "component.mp_snowncv",
    "component.mp_sr",
    "held.qcten",
    "held.qpten",
    "held.qtten",
    "held.qvten",
    "pp3d",
    "ppi",
    "ppx",
    "prs",
    "q3d",
    "qa",
    "radbce",
    "radbcn",
    "radbcs",
    "radbcw",
    "rf",
    "rho",
    "rr",
    "th3d",
    "tha",
    "u3d",
    "ua",
    "v3d",
    "va",
    "w3d",
    "wa",
};
// The history carriers in contract order; every name must also have a row in history_rows.
constexpr std::array<std::string_view, 13> history_inventory{
    "closure.tkea",          "pp3d", "prs", "q3d", "rf", "rho", "terrain_msl", "th3d",
    "total_geopotential_zf", "u3d",  "v3d", "w3d", "zf",
};

// Extents are returned z before y before x; with nz = 10, ny = 20, nx = 30 an x face gives {10,
// 20, 31}, species {6, 10, 20, 30}, and a west/east plane {12, 36}.
std::vector<std::uint64_t> shape_of(ShapeClass shape, const PairDomain& d) {
    switch (shape) {
        case ShapeClass::mass:
            return {d.nz, d.ny, d.nx};
        case ShapeClass::x_face:
            return {d.nz, d.ny, d.nx + 1};
        case ShapeClass::y_face:
            return {d.nz, d.ny + 1, d.nx};
        case ShapeClass::z_face:
            return {d.nz + 1, d.ny, d.nx};
        case ShapeClass::species:
            return {6, d.nz, d.ny, d.nx};
        case ShapeClass::surface:
            return {d.ny, d.nx};
        case ShapeClass::west_east:
            return {d.nz + 2, d.ny + 6};
        case ShapeClass::south_north:
            return {d.nz + 2, d.nx + 6};
    }
    // Reached only for a value outside the enumerators, which yields an empty shape.
    return {};
}

// The inventory and row table of one arena kind, plus the word used to name it in refusals.
struct ContractTables {
    std::string_view family_word;  // "checkpoint" or "history" in the refusals
    std::span<const std::string_view> inventory;
    std::span<const CarrierRow> rows;
};

Result<ForecastContract> build_from_tables(const ContractTables& tables, std::string_view profile_id,
                                           const PairDomain& domain, std::string_view operator_manifest_sha256) {
    // The domain is checked before any extent is computed from it, so a refused domain produces no
    // specs.
    if (Result<void> checked = check_pair_domain(domain); !checked) return fail(checked.error());
    std::vector<ArraySpec> specs;
    specs.reserve(tables.inventory.size());
    for (const std::string_view name : tables.inventory) {
        // A linear search by name; an inventory name with no row stops the build with an "unknown
        // child" refusal.
        const auto row =
            std::find_if(tables.rows.begin(), tables.rows.end(), [&](const CarrierRow& r) { return r.name == name; });
        if (row == tables.rows.end()) {
            return fail("unknown child " + std::string(tables.family_word) + " carrier " + std::string(name));
        }
        Result<ArraySpec> spec =
            new_child_array_spec(row->name, row->meaning, row->units, row->stagger, shape_of(row->shape, domain));
        if (!spec) return fail(std::move(spec.error()));
        specs.push_back(std::move(*spec));
    }
    // The built names and the inventory are compared after sorting, so a difference in order
    // passes but any missing, extra or repeated name is refused as drift.
    std::vector<std::string_view> built;
    for (const ArraySpec& spec : specs)
        built.push_back(spec.name);
    std::vector<std::string_view> fixed(tables.inventory.begin(), tables.inventory.end());
    std::sort(built.begin(), built.end());
    std::sort(fixed.begin(), fixed.end());
    if (built != fixed) return fail("child " + std::string(tables.family_word) + " carrier inventory drifted");
    return build_pair_contract(profile_id, domain, operator_manifest_sha256, std::move(specs));
}

// Every pair blob shares the single size limit pair_component_blob_max_nbytes.
Result<ComponentBlobSpec> pair_blob_spec(std::string_view name, std::string_view schema) {
    return new_component_blob_spec(std::string(name), std::string(schema), pair_component_blob_max_nbytes);
}

// Three blobs are declared for each family: identity, operator manifest and scheduler extension.
// The idealized family adds a fourth, its source authority, and the first spec refused stops the
// list.
Result<std::vector<ComponentBlobSpec>> pair_blob_specs(PairFamily family) {
    std::vector<std::pair<std::string_view, std::string_view>> blobs{
        {post_step_identity_blob_name, pair_family_info(family).identity_schema},
        {operator_manifest_blob_name, "kz3.operator-source-manifest/v1"},
        {scheduler_extension_blob_name, "kz3.scheduler-extension/v1"},
    };
    if (family == PairFamily::idealized)
        blobs.emplace_back(source_authority_blob_name, idealized_source_authority_schema);
    std::vector<ComponentBlobSpec> specs;
    for (const auto& [name, schema] : blobs) {
        Result<ComponentBlobSpec> spec = pair_blob_spec(name, schema);
        if (!spec) return fail(std::move(spec.error()));
        specs.push_back(std::move(*spec));
    }
    return specs;
}

}  // namespace

std::span<const std::string_view> child_checkpoint_carriers() { return checkpoint_inventory; }
std::span<const std::string_view> child_history_carriers() { return history_inventory; }

Result<ArraySpec> new_child_array_spec(std::string_view name, std::string_view meaning, std::string_view units,
                                       std::string_view stagger, std::vector<std::uint64_t> shape) {
    // Each extent becomes a 1-based bound pair, so the shape {10, 20, 31} gives bounds {1, 10, 1,
    // 20, 1, 31}.
    std::vector<std::int32_t> bounds;
    bounds.reserve(shape.size() * 2);
    for (const std::uint64_t extent : shape) {
        // An extent above INT32_MAX cannot be stored as an upper bound and is refused before any
        // spec is made.
        if (extent > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return fail("child carrier extent exceeds i32 bounds");
        }
        bounds.push_back(1);
        bounds.push_back(static_cast<std::int32_t>(extent));
    }
    return new_array_spec(std::string(name), std::string(meaning), std::string(units), std::string(stagger),
                          std::move(shape), std::move(bounds));
}

// The typed cadence scalars are copied out as name and type pairs; build_pair_contract then
// validates each one again.
std::vector<SchedulerScalarSpec> pair_scheduler_scalar_specs() {
    std::vector<SchedulerScalarSpec> specs;
    specs.reserve(typed_cadence().size());
    for (const TypedCadenceScalar& scalar : typed_cadence())
        specs.push_back({std::string(scalar.name), scalar.type});
    return specs;
}

Result<ForecastContract> build_pair_contract(std::string_view profile_id, const PairDomain& domain,
                                             std::string_view operator_manifest_sha256,
                                             std::vector<ArraySpec> array_specs) {
    // Both digests are derived from the domain (the execution identity also from the operator
    // manifest), so two contracts built for one domain and manifest carry the same values.
    std::string config_sha256 = pair_config_sha256(domain);
    std::string execution_identity_sha256 = pair_execution_identity_sha256(domain.family, operator_manifest_sha256);
    std::vector<SchedulerScalarSpec> scalar_specs;
    // Each scalar passes through new_scheduler_scalar_spec, and the first refusal aborts the whole
    // contract.
    for (SchedulerScalarSpec& spec : pair_scheduler_scalar_specs()) {
        Result<SchedulerScalarSpec> made = new_scheduler_scalar_spec(std::move(spec.name), spec.type);
        if (!made) return fail(std::move(made.error()));
        scalar_specs.push_back(std::move(*made));
    }
    Result<std::vector<ComponentBlobSpec>> blob_specs = pair_blob_specs(domain.family);
    if (!blob_specs) return fail(std::move(blob_specs.error()));
    return new_forecast_contract(std::string(profile_id), std::move(config_sha256),
                                 std::move(execution_identity_sha256), std::move(array_specs), std::move(scalar_specs),
                                 std::move(*blob_specs));
}

Result<ForecastContract> build_checkpoint_contract(const PairDomain& domain,
                                                   std::string_view operator_manifest_sha256) {
    // The checkpoint and history contracts differ only in their tables and in the profile id their
    // family gives them.
    return build_from_tables({"checkpoint", checkpoint_inventory, checkpoint_rows},
                             pair_family_info(domain.family).checkpoint_profile_id, domain, operator_manifest_sha256);
}

Result<ForecastContract> build_history_contract(const PairDomain& domain, std::string_view operator_manifest_sha256) {
    return build_from_tables({"history", history_inventory, history_rows},
                             pair_family_info(domain.family).history_profile_id, domain, operator_manifest_sha256);
}

// Starting from one word, an empty shape counts as 4 bytes; {6, 10, 20, 30} gives 36000 words and
// 144000 bytes.
Result<std::uint64_t> child_carrier_nbytes(const ArraySpec& spec) {
    std::uint64_t words = 1;
    for (const std::uint64_t extent : spec.shape) {
        // The product is checked at each extent, so an overflow is refused with the carrier's name
        // instead of wrapping.
        if (__builtin_mul_overflow(words, extent, &words))
            return fail("child carrier " + spec.name + " shape overflows");
    }
    std::uint64_t nbytes = 0;
    if (__builtin_mul_overflow(words, std::uint64_t{4}, &nbytes)) return fail("child carrier byte count overflows");
    return nbytes;
}

Result<std::uint64_t> contract_array_nbytes(const ForecastContract& contract) {
    return contract_array_nbytes(contract.array_specs);
}

// The carriers' sizes are summed in spec order; the first carrier whose size cannot be computed,
// or a sum that overflows, refuses the whole contract.
Result<std::uint64_t> contract_array_nbytes(std::span<const ArraySpec> specs) {
    std::uint64_t total_nbytes = 0;
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = child_carrier_nbytes(spec);
        if (!nbytes) return fail(nbytes.error());
        if (__builtin_add_overflow(total_nbytes, *nbytes, &total_nbytes)) {
            return fail("child contract byte count overflows");
        }
    }
    return total_nbytes;
}

}  // namespace child_post_step
