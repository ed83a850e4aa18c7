/*
 * Turns the kestrine command-line words into one of six handlers through a table of forms, each
 * giving a first word and the range of allowed word counts, which dispatch_words matches, printing
 * the usage text when nothing matches. Each handler reads its arguments at fixed positions, parses
 * and loads them in a set order, and returns the first failing step's error unchanged. build
 * parses its numbers, reads the scheduler extension under a cap, loads the source identities and
 * operator manifest, checks the clock against the sealed time step and then seals. inspect and
 * restore share inspect_at, and restore writes its output only after the inspection passes.
 */
#include "kz3_checkpoint/kestrine_cli.h"

#include <optional>

#include "base/args.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "forecast/forecast_receipt.h"
#include "kz3_checkpoint/checkpoint_build.h"
#include "kz3_checkpoint/checkpoint_inspect.h"
#include "kz3_checkpoint/checkpoint_layout.h"
#include "kz3_checkpoint/checkpoint_profile.h"
#include "kz3_checkpoint/checkpoint_restore.h"
#include "kz3_checkpoint/operator_manifest.h"
#include "kz3_checkpoint/scheduler_extension.h"
#include "kz3_checkpoint/scheduler_state.h"
#include "kz3_checkpoint/source_identities.h"

namespace {

using Words = std::span<const std::string_view>;

// Ignores its words and joins a fixed CLI tag to kz3_carrier_abi, so the printed line changes
// exactly when the carrier ABI constant does.
Result<std::string> run_abi(Words) {
    return "kz3.forecast-checkpoint-cli/v1;carrier_abi=" + std::string(kz3_carrier_abi);
}

Result<std::string> run_source_identities(Words words) {
    // The form admits exactly two words, so words[1] always exists. The match is case-sensitive,
    // so "LEGACY" falls through to the refusal.
    if (words[1] == "legacy") return source_identities_document(legacy_source_identities());
    if (words[1] == "f02-roi") return source_identities_document(f02_roi_source_identities());
    return fail(io_error_text("source identity kind must be legacy or f02-roi"));
}

Result<std::string> run_layout(Words words) {
    // words[1] is the manifest path, and the form admits no other word.
    const Result<OperatorManifest> manifest = load_operator_manifest(words[1]);
    if (!manifest) return fail(manifest.error());
    return layout_document(*manifest);
}

// Returns nothing when the index is past the end. It reads the trailing optional
// SOURCE_IDENTITIES.json without indexing out of range.
std::optional<std::string_view> optional_word(Words words, std::size_t index) {
    if (index < words.size()) return words[index];
    return std::nullopt;
}

Result<std::string> run_build(Words words) {
    // Positions follow the usage line: 1 RAW_ARENA, 2 OUTPUT, 3 RAW_SHA, 4 manifest, 5 to 8 the
    // numbers, 9 the extension, 10 the optional identities. The numbers are parsed before any file
    // is read, so a bad number is reported first.
    const Result<std::uint64_t> step = parse_u64_arg("STEP", words[5]);
    if (!step) return fail(step.error());
    // The model time and mass arrive as the hexadecimal bit pattern of an f64, for example
    // 4018000000000000, rather than as decimal text.
    const Result<std::uint64_t> model_time_bits = parse_f64_bits_arg("MODEL_TIME_F64_BITS", words[6]);
    if (!model_time_bits) return fail(model_time_bits.error());
    const Result<std::uint64_t> mass1_bits = parse_f64_bits_arg("MASS1_F64_BITS", words[7]);
    if (!mass1_bits) return fail(mass1_bits.error());
    const Result<std::uint64_t> transitions = parse_u64_arg("COMPLETED_TRANSITIONS", words[8]);
    if (!transitions) return fail(transitions.error());
    // One byte past the cap is enough for the extension's own length check, which comes after
    // the clock and mass checks: a large file named here, the arena say, is not read whole.
    Result<std::string> extension = read_input_file_up_to(
        words[9], regular_input_file_texts("scheduler extension", words[9]), scheduler_extension_max_nbytes + 1);
    if (!extension) return fail(extension.error());
    // With ten words this passes an empty optional. With eleven it passes words[10].
    Result<SourceIdentities> source = load_source_identities(optional_word(words, 10));
    if (!source) return fail(source.error());
    Result<OperatorManifest> manifest = load_operator_manifest(words[4]);
    if (!manifest) return fail(manifest.error());
    // Every clock build seals carries the sealed time step, never one from the command line.
    const Result<ForecastClock> clock = check_forecast_clock_bits(*step, *model_time_bits, kz3_dt_f64_bits);
    if (!clock) return fail(clock.error());
    // The source, the manifest and the extension are moved into the build input because none of
    // them is used again here.
    const Result<BuildOutcome> outcome = build_forecast_checkpoint(
        {words[1], words[2], words[3], *mass1_bits, production_selection(), std::move(*source), std::move(*manifest),
         *clock, *transitions, std::move(*extension)});
    if (!outcome) return fail(outcome.error());
    return build_receipt_json(*outcome);
}

// `first` is the position of CONTRACT_SHA; ARTIFACT_SHA, OPERATOR_MANIFEST_SHA and the
// optional identities follow it, in both forms.
Result<CheckpointInspection> inspect_at(Words words, std::size_t first) {
    // For inspect (first = 2) the identities sit at words[5], the sixth and last allowed word. For
    // restore (first = 3) they sit at words[6].
    const Result<SourceIdentities> source = load_source_identities(optional_word(words, first + 3));
    if (!source) return fail(source.error());
    // The product manifest digest comes from the loaded identities, not from the command line. It
    // takes the third place between the artifact and operator manifest digests.
    return inspect_forecast_checkpoint(
        words[1], {words[first], words[first + 1], source->product_manifest_sha256, words[first + 2]});
}

Result<std::string> run_inspect(Words words) {
    // In inspect, words[2] is CONTRACT_SHA.
    const Result<CheckpointInspection> inspection = inspect_at(words, 2);
    if (!inspection) return fail(inspection.error());
    return forecast_receipt_json(inspection->artifact);
}

Result<std::string> run_restore(Words words) {
    // In restore, words[2] is OUTPUT_DIR, which pushes the digests one place right to start at 3.
    const Result<CheckpointInspection> inspection = inspect_at(words, 3);
    if (!inspection) return fail(inspection.error());
    // A restore runs only on a checkpoint that has already passed inspection against all the given
    // digests.
    const Result<RestoreOutcome> outcome = restore_forecast_checkpoint(*inspection, words[2]);
    if (!outcome) return fail(outcome.error());
    return restore_receipt_json(*outcome);
}

}  // namespace

// The test compares this text word for word, so any edit here must also be made there.
std::string kestrine_usage_text() {
    return "usage:\n"
           "  kestrine --abi\n"
           "  kestrine source-identities legacy|f02-roi\n"
           "  kestrine layout OPERATOR_MANIFEST.json\n"
           "  kestrine build RAW_ARENA OUTPUT.cm1fcp RAW_SHA OPERATOR_MANIFEST.json STEP MODEL_TIME_F64_BITS "
           "MASS1_F64_BITS COMPLETED_TRANSITIONS SCHEDULER_EXTENSION.json [SOURCE_IDENTITIES.json]\n"
           "  kestrine inspect INPUT.cm1fcp CONTRACT_SHA ARTIFACT_SHA OPERATOR_MANIFEST_SHA "
           "[SOURCE_IDENTITIES.json]\n"
           "  kestrine restore INPUT.cm1fcp OUTPUT_DIR CONTRACT_SHA ARTIFACT_SHA OPERATOR_MANIFEST_SHA "
           "[SOURCE_IDENTITIES.json]";
}

Result<std::string> run_kestrine(Words words) {
    // The optional SOURCE_IDENTITIES.json makes the last three forms one word longer.
    constexpr CommandForm forms[] = {
        {"--abi", 1, 1, run_abi},       {"source-identities", 2, 2, run_source_identities},
        {"layout", 2, 2, run_layout},   {"inspect", 5, 6, run_inspect},
        {"restore", 6, 7, run_restore}, {"build", 10, 11, run_build},
    };
    // A count outside a form's range gets the usage text. For example, restore with five words is
    // below 6, and build with twelve words is above 11.
    return dispatch_words(words, forms, kestrine_usage_text());
}
