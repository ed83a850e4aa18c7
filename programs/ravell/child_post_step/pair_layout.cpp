/*
 * Builds the checkpoint and history forecast contracts of a pair family's sealed domain and prints
 * them as one canonical JSON layout document. Each contract becomes a list of carriers with byte
 * sizes, running offsets and shapes. The arena totals must equal the sealed figures, and a
 * mismatch refuses the document. Both families share the members from shared_layout_members. The
 * real family then adds two deployment pins and the idealized family adds the given source
 * authority digest. The real path lays the contracts out before it checks the totals, and the
 * idealized path checks the totals first, so an overflowing carrier reports a different message in
 * each.
 */
#include "child_post_step/pair_layout.h"

#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_family.h"
#include "deployment/pins.h"

namespace child_post_step {

namespace {

// The sealed arena sizes the fixed carrier tables give; a change to the tables that
// moves them is refused rather than printed.
constexpr std::uint64_t sealed_checkpoint_nbytes = 976696992;
// Worked check against the layout test: the history carrier zf sits at 433980000 with 27360000
// bytes, and 433980000 + 27360000 = 461340000, so zf ends exactly at this total. Likewise the
// checkpoint total is wa's offset 949336992 plus its 27360000 bytes.
constexpr std::uint64_t sealed_history_nbytes = 461340000;

// Both contracts are built from the same sealed domain and the same operator manifest digest,
// which each contract's digest then binds.
struct PairContracts {
    ForecastContract checkpoint;
    ForecastContract history;
};

// The checkpoint contract is built first, and the history contract is attempted only if it
// succeeds, so the first failing build's error is the one returned.
Result<PairContracts> build_both(PairFamily family, std::string_view operator_manifest_sha256) {
    const PairDomain domain = sealed_pair_domain(family);
    Result<ForecastContract> checkpoint = build_checkpoint_contract(domain, operator_manifest_sha256);
    if (!checkpoint) return fail(std::move(checkpoint.error()));
    Result<ForecastContract> history = build_history_contract(domain, operator_manifest_sha256);
    if (!history) return fail(std::move(history.error()));
    return PairContracts{std::move(*checkpoint), std::move(*history)};
}

// Sums each contract's specs with total_array_nbytes. An overflow returns that function's own
// error. A total that fits but differs from its sealed figure returns the family's
// byte_inventory_drift text, which names neither figure.
Result<void> check_sealed_totals(const PairContracts& contracts, PairFamily family) {
    const Result<std::uint64_t> checkpoint_nbytes =
        total_array_nbytes(contracts.checkpoint.array_specs, child_carrier_bytes);
    if (!checkpoint_nbytes) return fail(checkpoint_nbytes.error());
    const Result<std::uint64_t> history_nbytes = total_array_nbytes(contracts.history.array_specs, child_carrier_bytes);
    if (!history_nbytes) return fail(history_nbytes.error());
    if (*checkpoint_nbytes != sealed_checkpoint_nbytes || *history_nbytes != sealed_history_nbytes) {
        return fail(std::string(pair_family_info(family).byte_inventory_drift));
    }
    return {};
}

struct ContractLayouts {
    JsonValue checkpoint;
    JsonValue history;
};

// Lays out the checkpoint before the history and stops at the first failure, mirroring build_both.
Result<ContractLayouts> layouts_of(const PairContracts& contracts) {
    Result<JsonValue> checkpoint = contract_layout_json(contracts.checkpoint);
    if (!checkpoint) return fail(std::move(checkpoint.error()));
    Result<JsonValue> history = contract_layout_json(contracts.history);
    if (!history) return fail(std::move(history.error()));
    return ContractLayouts{std::move(*checkpoint), std::move(*history)};
}

// The members both layout documents carry.
JsonValue shared_layout_members(PairFamily family, ContractLayouts layouts, std::string_view operator_manifest_sha256) {
    // claim_limit and schema come from the family table, while model is fixed and the operator
    // digest is copied as given.
    const PairFamilyInfo& info = pair_family_info(family);
    return json_object({
        {"checkpoint", std::move(layouts.checkpoint)},
        {"claim_limit", json_string(info.claim_limit)},
        {"history", std::move(layouts.history)},
        {"model", json_string("KZ3")},
        {"operator_manifest_sha256", json_string(operator_manifest_sha256)},
        {"schema", json_string(info.layout_schema)},
    });
}

}  // namespace

// Each carrier's offset is the sum of the nbytes of the carriers before it in contract order. For
// example, closure.tkea lands at 0 with 27360000 bytes, so the next carrier, component.effc, lands
// at 27360000. After the loop, offset_nbytes is the whole arena size.
Result<JsonValue> contract_layout_json(const ForecastContract& contract) {
    std::vector<JsonValue> carriers;
    carriers.reserve(contract.array_specs.size());
    std::uint64_t offset_nbytes = 0;
    for (const ArraySpec& spec : contract.array_specs) {
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, child_carrier_bytes);
        if (!nbytes) return fail(nbytes.error());
        carriers.push_back(json_object({
            {"name", json_string(spec.name)},
            {"nbytes", json_u64(*nbytes)},
            {"offset_nbytes", json_u64(offset_nbytes)},
            {"shape", u64_list_to_json(spec.shape)},
        }));
        // The offset advances only after its carrier has been recorded. Two carriers that each fit
        // but whose sum passes 2^64 are refused here with the layout's own message, which differs
        // from the contract total's.
        if (__builtin_add_overflow(offset_nbytes, *nbytes, &offset_nbytes)) {
            return fail("child layout byte count overflows");
        }
    }
    // The top-level nbytes is the final running offset, which is the sum of every carrier, and
    // carrier_count is the number of specs.
    return json_object({
        {"carrier_count", json_u64(contract.array_specs.size())},
        {"carriers", json_array(std::move(carriers))},
        {"contract_sha256", json_string(forecast_contract_sha256(contract))},
        {"dtype", json_string("little-endian-f32")},
        {"nbytes", json_u64(offset_nbytes)},
        {"order", json_string("C")},
        {"profile", json_string(contract.profile_id)},
    });
}

// The pins added here are the only members beyond the shared ones, so the operator digest and the
// contracts decide everything else.
Result<std::string> real_pair_layout_json(std::string_view operator_manifest_sha256) {
    const Result<PairContracts> contracts = build_both(PairFamily::real, operator_manifest_sha256);
    if (!contracts) return fail(contracts.error());
    Result<ContractLayouts> layouts = layouts_of(*contracts);
    if (!layouts) return fail(std::move(layouts.error()));
    // This runs after layouts_of, so an overflow surfaces as the layout message before the totals
    // are compared.
    if (Result<void> totals = check_sealed_totals(*contracts, PairFamily::real); !totals) return fail(totals.error());
    JsonValue layout = shared_layout_members(PairFamily::real, std::move(*layouts), operator_manifest_sha256);
    json_object_add(layout, "checkpoint_admission_sha256",
                    json_string(deployment_pins::real_child_checkpoint_admission_sha256));
    json_object_add(layout, "child_full_state_manifest_sha256",
                    json_string(deployment_pins::real_child_full_state_manifest_sha256));
    return json_to_canonical_string(layout);
}

// The idealized layout checks the sealed totals before it lays the contracts out.
Result<std::string> idealized_pair_layout_json(std::string_view operator_manifest_sha256,
                                               std::string_view source_authority_sha256) {
    // Built with the same operator digest as the real path, but against the idealized sealed
    // domain.
    const Result<PairContracts> contracts = build_both(PairFamily::idealized, operator_manifest_sha256);
    if (!contracts) return fail(contracts.error());
    if (Result<void> totals = check_sealed_totals(*contracts, PairFamily::idealized); !totals) {
        return fail(totals.error());
    }
    Result<ContractLayouts> layouts = layouts_of(*contracts);
    if (!layouts) return fail(std::move(layouts.error()));
    JsonValue layout = shared_layout_members(PairFamily::idealized, std::move(*layouts), operator_manifest_sha256);
    // The caller's authority digest is copied in unchanged. The layout test shows that changing it
    // alters only this member.
    json_object_add(layout, "idealized_source_authority_sha256", json_string(source_authority_sha256));
    return json_to_canonical_string(layout);
}

}  // namespace child_post_step
