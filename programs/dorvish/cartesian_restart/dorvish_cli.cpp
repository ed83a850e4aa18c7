/*
 * Turns dorvish's argument words into one command and returns the text it prints. run_dorvish
 * hands the words and a table of forms to dispatch_words, which runs the form whose first word
 * matches and whose word count lies within its bounds; anything else is refused with the usage
 * text. Each handler gets the full list with the command word at index 0, so argument positions
 * are fixed by the form. Each handler stops at its first failed Result and passes that error on
 * unchanged.
 */
#include "cartesian_restart/dorvish_cli.h"

#include "base/args.h"
#include "base/messages.h"
#include "cartesian_restart/restart_layout.h"
#include "cartesian_restart/restart_restore.h"
#include "cartesian_restart/restart_verify.h"
#include "forecast/forecast_receipt.h"

namespace {

using Words = std::span<const std::string_view>;

// The ABI line joins a fixed CLI version string with the carrier ABI identifier.
Result<std::string> run_abi(Words) {
    return "kz3.cartesian-restart-cli/v1;carrier_abi=" + std::string(restart_carrier_abi);
}

// load_restart_inventory both reads and judges the inventory, so inventory and contract refusals
// reach the caller from this call.
Result<std::string> run_layout(Words words) {
    const Result<RestartInventory> inventory = load_restart_inventory(words[1]);
    if (!inventory) return fail(inventory.error());
    return restart_layout_json(*inventory);
}

Result<std::string> run_build(Words words) {
    const Result<RestartBuildInputs> inputs = convert_build_arguments(words);
    if (!inputs) return fail(inputs.error());
    const Result<RestartBuildResult> built = build_restart_artifact(*inputs);
    if (!built) return fail(built.error());
    return restart_receipt_json(*built);
}

// inspect INPUT.cm1fcp CONTRACT_SHA ARTIFACT_SHA INVENTORY_SHA
Result<std::string> run_inspect(Words words) {
    // All four pins go to verification together, which judges their form before the artifact file
    // is opened.
    const Result<VerifiedRestartArtifact> verified = verify_restart_artifact(words[1], words[2], words[3], words[4]);
    if (!verified) return fail(verified.error());
    return forecast_receipt_json(verified->artifact);
}

// restore INPUT.cm1fcp OUTPUT_DIR CONTRACT_SHA ARTIFACT_SHA INVENTORY_SHA
Result<std::string> run_restore(Words words) {
    // words[2] is the output directory, so the three digests sit at words 3, 4 and 5; restore only
    // ever runs on an artifact that has passed verification.
    const Result<VerifiedRestartArtifact> verified = verify_restart_artifact(words[1], words[3], words[4], words[5]);
    if (!verified) return fail(verified.error());
    return restore_restart_directory(*verified, words[2]);
}

}  // namespace

std::string dorvish_usage_text() {
    return "usage:\n"
           "  dorvish --abi\n"
           "  dorvish layout INVENTORY.json\n"
           "  dorvish build RAW_ARENA OUTPUT.cm1fcp RAW_SHA INVENTORY.json STEP \\\n"
           "      MODEL_TIME_F64_BITS DT_F64_BITS PHYSICS_STEP SOLVE3_STEP \\\n"
           "      DOMAINLOCX_F64_BITS DOMAINLOCY_F64_BITS MASS1_F64_BITS SCHEDULER.json\n"
           "  dorvish inspect INPUT.cm1fcp CONTRACT_SHA ARTIFACT_SHA INVENTORY_SHA\n"
           "  dorvish restore INPUT.cm1fcp OUTPUT_DIR CONTRACT_SHA ARTIFACT_SHA INVENTORY_SHA";
}

// Numbers are parsed first, in word order from STEP to MASS1. Then the scheduler file is read and
// the inventory is loaded, and the clock is checked last against the parsed step, time and dt.
// Only the first bad word in that order is reported. The three paths and RAW_SHA are copied
// unchecked; build_restart_artifact judges RAW_SHA.
Result<RestartBuildInputs> convert_build_arguments(Words words) {
    const Result<std::uint64_t> step = parse_u64_arg("STEP", words[5]);
    if (!step) return fail(step.error());
    const Result<std::uint64_t> model_time = parse_f64_bits_arg("MODEL_TIME_F64_BITS", words[6]);
    if (!model_time) return fail(model_time.error());
    const Result<std::uint64_t> dt = parse_f64_bits_arg("DT_F64_BITS", words[7]);
    if (!dt) return fail(dt.error());
    const Result<std::uint64_t> physics_step = parse_u64_arg("PHYSICS_STEP", words[8]);
    if (!physics_step) return fail(physics_step.error());
    const Result<std::uint64_t> solve3_step = parse_u64_arg("SOLVE3_STEP", words[9]);
    if (!solve3_step) return fail(solve3_step.error());
    const Result<std::uint64_t> domainlocx = parse_f64_bits_arg("DOMAINLOCX_F64_BITS", words[10]);
    if (!domainlocx) return fail(domainlocx.error());
    const Result<std::uint64_t> domainlocy = parse_f64_bits_arg("DOMAINLOCY_F64_BITS", words[11]);
    if (!domainlocy) return fail(domainlocy.error());
    const Result<std::uint64_t> mass1 = parse_f64_bits_arg("MASS1_F64_BITS", words[12]);
    if (!mass1) return fail(mass1.error());
    // The scheduler bytes are only read here; their JSON is first parsed by the build.
    Result<std::string> scheduler_bytes = read_scheduler_blob_file(words[13]);
    if (!scheduler_bytes) return fail(scheduler_bytes.error());
    Result<RestartInventory> inventory = load_restart_inventory(words[4]);
    if (!inventory) return fail(inventory.error());
    const Result<ForecastClock> clock = check_forecast_clock_bits(*step, *model_time, *dt);
    if (!clock) return fail(clock.error());
    return RestartBuildInputs{std::string(words[1]),
                              std::string(words[2]),
                              std::string(words[3]),
                              *domainlocx,
                              *domainlocy,
                              *mass1,
                              std::move(*inventory),
                              *clock,
                              *physics_step,
                              *solve3_step,
                              std::move(*scheduler_bytes)};
}

Result<std::string> run_dorvish(Words words) {
    // Every form gives its word count as both its minimum and its maximum, so a missing or extra
    // word falls through to the usage refusal.
    constexpr CommandForm forms[] = {
        {"--abi", 1, 1, run_abi},       {"layout", 2, 2, run_layout}, {"inspect", 5, 5, run_inspect},
        {"restore", 6, 6, run_restore}, {"build", 14, 14, run_build},
    };
    return dispatch_words(words, forms, dorvish_usage_text());
}
