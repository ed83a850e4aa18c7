/*
 * Checks a restart build's inputs and publishes them as one forecast artifact.
 * build_restart_artifact refuses in a fixed order: the arena digest's form, the clock and
 * counters, the scheduler JSON, the contract derived from the inventory, and then the raw arena as
 * read_raw_arena judges it. Only then are the scheduler scalars built and a frame assembled from
 * the carriers, the scalars, the inventory and scheduler blobs and the clock.
 * publish_forecast_artifact writes that frame to the output path. restart_receipt_json renders the
 * resulting digests and sizes as the printed receipt.
 */
#include "cartesian_restart/restart_build.h"

#include <bit>
#include <cstring>

#include "base/messages.h"
#include "cartesian_restart/restart_contract.h"
#include "cartesian_restart/restart_layout.h"
#include "forecast/artifact_publisher.h"
#include "forecast/raw_arena_read.h"
#include "json/json.h"

namespace {

// Masks for a binary64 bit pattern: the top bit is the sign, and the next eleven bits are the
// exponent.
constexpr std::uint64_t f64_sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t f64_exponent_bits = std::uint64_t{0x7ff} << 52;

// All exponent bits set means infinity or NaN; every other pattern, zeros and subnormals included,
// counts as finite.
bool is_finite_bits(std::uint64_t bits) { return (bits & f64_exponent_bits) != f64_exponent_bits; }

// The declared inventory fixes the arena's size; a file that grew after its size was judged
// is refused before its digest is.
constexpr RawArenaTail cartesian_arena_tail{.size_required_by = "the declared inventory requires",
                                            .digest_declared_by = "the caller declared",
                                            .refuses_trailing_bytes = true};

// Not +-0, sign clear, not infinite or NaN; positive subnormals pass.
bool is_finite_positive_bits(std::uint64_t bits) {
    return is_finite_bits(bits) && (bits & f64_sign_bit) == 0 && bits != 0;
}

// Judges only the declared numbers, so it runs before any file is opened; the order of its checks
// fixes which refusal is seen when several inputs are wrong.
Result<void> check_clock_and_counters(const RestartBuildInputs& inputs) {
    const ForecastClock& clock = inputs.clock;
    if (clock.step == 0) {
        return fail(
            "a Cartesian restart requires at least one completed large step; capturing at step zero would persist the "
            "initialized source state under a forecast clock");
    }
    if (!is_finite_positive_bits(clock.dt_f64_bits)) return fail("Cartesian restart dt must be finite and positive");
    // The boundary time is the binary64 product of the step (rounded to binary64) and dt,
    // compared by bit pattern: the model accumulates nothing else at a large step.
    const double boundary = static_cast<double>(clock.step) * std::bit_cast<double>(clock.dt_f64_bits);
    // The dt check above comes first, so the product uses a finite positive dt. For example, step
    // 3 with dt bits 3ff0000000000000 (1.0) gives 3.0, and only the bits 4008000000000000 are
    // accepted as the model time. Steps above 2^53 are rounded when converted, and the product
    // uses the rounded value.
    if (std::bit_cast<std::uint64_t>(boundary) != clock.model_time_f64_bits) {
        return fail("Cartesian restart model time does not equal completed_large_steps * dt at the safe boundary");
    }
    if (inputs.physics_step != clock.step || inputs.solve3_step != clock.step) {
        return fail(
            "Cartesian restart requires the physics and solve3 counters to stand at the completed large step; "
            "anywhere else the carriers mix two model times");
    }
    // Conversion lets any finite MASS1 through, so zero and negative values are first refused
    // here.
    if (!is_finite_positive_bits(inputs.mass1_f64_bits)) {
        return fail("Cartesian restart dry-mass reference must be finite and positive");
    }
    const std::pair<std::string_view, std::uint64_t> locations[] = {{"domainlocx_m", inputs.domainlocx_f64_bits},
                                                                    {"domainlocy_m", inputs.domainlocy_f64_bits}};
    // The domain locations may be zero or negative; only infinity and NaN are refused, with x
    // checked before y.
    for (const auto& [name, bits] : locations) {
        if (!is_finite_bits(bits)) {
            return fail("Cartesian restart " + std::string(name) +
                        " must be finite; cm1.F:3512-3513 integrates it once per large step");
        }
    }
    return {};
}

// Pairs values[i] with restart_scalar_rows[i] by position. The static_assert checks only the
// count, so this list must follow the rows' order.
Result<std::vector<SchedulerScalarValue>> restart_scalars(const RestartBuildInputs& inputs) {
    const ScalarValue values[] = {
        u64_scalar(inputs.clock.step),
        u64_scalar(inputs.physics_step),
        u64_scalar(inputs.solve3_step),
        f64_bits_scalar(inputs.domainlocx_f64_bits),
        f64_bits_scalar(inputs.domainlocy_f64_bits),
        bool_scalar(true),
        f64_bits_scalar(inputs.mass1_f64_bits),
        bool_scalar(true),
    };
    static_assert(std::size(values) == std::size(restart_scalar_rows));
    std::vector<SchedulerScalarValue> scalars;
    scalars.reserve(std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        Result<SchedulerScalarValue> scalar = new_scheduler_scalar(std::string(restart_scalar_rows[i].name), values[i]);
        if (!scalar) return fail(scalar.error());
        scalars.push_back(std::move(*scalar));
    }
    return scalars;
}

}  // namespace

// Name and schema are copied into strings, and the bytes are passed on as given.
ComponentBlob new_component_blob(std::string_view name, std::string_view schema, std::string_view bytes) {
    return ComponentBlob{std::string(name), std::string(schema), bytes};
}

Result<RestartBuildResult> build_restart_artifact(const RestartBuildInputs& inputs,
                                                  const std::function<void()>& after_arena_size_check) {
    // The digest text is checked before anything else, so a malformed RAW_SHA hides every other
    // refusal.
    if (Result<void> r = check_sha256_text("expected Cartesian arena SHA-256", inputs.raw_sha256, Sha256Wording::plain);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_clock_and_counters(inputs); !r) return fail(r.error());
    // The parse result is dropped, so this step only refuses bytes that do not parse; the original
    // bytes go into the artifact.
    if (Result<std::string> r = parse_scheduler_blob(inputs.scheduler_bytes); !r) return fail(r.error());
    const Result<ForecastContract> contract = derive_restart_contract(inputs.inventory);
    if (!contract) return fail(contract.error());
    // Summing the contract's array specs at cartesian_carrier_bytes gives the exact size the raw
    // arena must have.
    const Result<std::uint64_t> arena_nbytes = total_array_nbytes(contract->array_specs, cartesian_carrier_bytes);
    // Each carrier is hashed as it lands, and the frame names the arena, so the encoder takes
    // those digests instead of hashing the words a second time.
    const Result<CarrierArena> arena =
        read_raw_arena(inputs.raw_arena_path, contract->array_specs, arena_nbytes, inputs.raw_sha256,
                       raw_arena_texts("Cartesian", cartesian_arena_tail),
                       {.hashes_each_carrier = true, .after_size_check = after_arena_size_check});
    if (!arena) return fail(arena.error());
    Result<std::vector<SchedulerScalarValue>> scalars = restart_scalars(inputs);
    if (!scalars) return fail(scalars.error());
    // The frame points at the arena, which stays in scope until publishing returns.
    const ForecastFrame frame{
        arena->carriers,
        std::move(*scalars),
        {new_component_blob(restart_inventory_blob_name, restart_inventory_schema, inputs.inventory.bytes),
         new_component_blob(restart_scheduler_blob_name, restart_scheduler_schema, inputs.scheduler_bytes)},
        inputs.clock,
        &*arena,
    };
    Result<PublishedForecastArtifact> published = publish_forecast_artifact(inputs.output_path, *contract, frame);
    if (!published) return fail(published.error());
    // The carrier count comes from the inventory, and the raw arena size is the one summed from
    // the contract before reading.
    return RestartBuildResult{inputs.raw_sha256, inputs.inventory.sha256, std::move(*published), *arena_nbytes,
                              inputs.inventory.carriers.size()};
}

// The keys are written in byte order.
std::string restart_receipt_json(const RestartBuildResult& result) {
    const PublishedForecastArtifact& published = result.published;
    return restart_json_text(json_object({
        {"artifact_nbytes", json_u64(published.artifact_nbytes)},
        {"artifact_sha256", json_string(published.artifact_sha256)},
        {"capture_phase", json_string(restart_capture_phase)},
        {"carrier_abi", json_string(restart_carrier_abi)},
        {"carrier_count", json_u64(result.carrier_count)},
        {"claim_limit", json_string(restart_claim_limit)},
        {"contract_sha256", json_string(published.contract_sha256)},
        {"dt_f64_bits", json_string(published.dt_f64_bits)},
        {"inventory_sha256", json_string(result.inventory_sha256)},
        {"lane", json_string("cartesian")},
        {"model", json_string("KZ3")},
        {"model_time_f64_bits", json_string(published.model_time_f64_bits)},
        {"payload_nbytes", json_u64(published.payload_nbytes)},
        {"payload_sha256", json_string(published.payload_sha256)},
        {"profile_id", json_string(restart_profile_id)},
        {"publication_contract",
         json_string(
             "Vorn validates the complete declared arena and every metadata field, publishes one new synchronized "
             "CM1FCP1 artifact atomically, and never replaces an existing target")},
        {"raw_arena_nbytes", json_u64(result.raw_arena_nbytes)},
        {"raw_arena_sha256", json_string(result.raw_arena_sha256)},
        {"schema", json_string("kz3.cartesian-restart-receipt/v1")},
        {"step", json_u64(published.step)},
    }));
}
