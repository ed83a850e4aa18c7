/*
 * Maps ravell's command words to workers. run_ravell first checks that every word is UTF-8, then
 * dispatch_words picks an entry of the commands table, and that entry's worker reads its arguments
 * by fixed position. Each worker loads and checks its inputs in a set order and stops at the first
 * refusal, so the message a user sees depends on that order. The real and idealized variants share
 * inspect_text, restore_text and run_publish_pair. They differ in the source they admit, a
 * verified child full state or an idealized source authority, and in how far the later word
 * positions are shifted by it. On success a worker returns ABI, layout or receipt text for the
 * caller to print.
 */
#include "child_post_step/ravell_cli.h"

#include <bit>

#include "base/args.h"
#include "base/messages.h"
#include "child_post_step/child_full_state.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_family.h"
#include "child_post_step/pair_inspect.h"
#include "child_post_step/pair_layout.h"
#include "child_post_step/pair_publish.h"
#include "child_post_step/pair_restore.h"
#include "child_post_step/ravell_arguments.h"

namespace child_post_step {

namespace {

using Words = std::span<const std::string_view>;

// Passed to dispatch_words and returned by ravell_usage_text. Each line's word count, without
// "ravell", must equal the counts given for that command in the commands table.
constexpr std::string_view usage_text =
    "usage:\n"
    "  ravell --abi\n"
    "  ravell --abi-idealized\n"
    "  ravell layout OPERATOR.json OPERATOR_SHA256\n"
    "  ravell layout-idealized AUTHORITY.json AUTHORITY_SHA256 OPERATOR.json OPERATOR_SHA256\n"
    "  ravell publish CHILD_FULL_STATE CHECKPOINT_RAW CHECKPOINT_RAW_SHA256 HISTORY_RAW HISTORY_RAW_SHA256 "
    "OPERATOR.json OPERATOR_SHA256 SCHEDULER.json STEP MODEL_TIME_F64_BITS MASS1_F64_BITS NEW_OUTPUT_DIR\n"
    "  ravell inspect CHILD_FULL_STATE PAIR_DIR MANIFEST_SHA256 RECEIPT_SHA256 CHECKPOINT_ARTIFACT_SHA256 "
    "HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n"
    "  ravell restore CHILD_FULL_STATE PAIR_DIR NEW_OUTPUT_DIR MANIFEST_SHA256 RECEIPT_SHA256 "
    "CHECKPOINT_ARTIFACT_SHA256 HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n"
    "  ravell publish-idealized AUTHORITY.json AUTHORITY_SHA256 CHECKPOINT_RAW CHECKPOINT_RAW_SHA256 HISTORY_RAW "
    "HISTORY_RAW_SHA256 OPERATOR.json OPERATOR_SHA256 SCHEDULER.json STEP MODEL_TIME_F64_BITS MASS1_F64_BITS "
    "NEW_OUTPUT_DIR\n"
    "  ravell inspect-idealized AUTHORITY.json AUTHORITY_SHA256 PAIR_DIR MANIFEST_SHA256 RECEIPT_SHA256 "
    "CHECKPOINT_ARTIFACT_SHA256 HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n"
    "  ravell restore-idealized AUTHORITY.json AUTHORITY_SHA256 PAIR_DIR NEW_OUTPUT_DIR MANIFEST_SHA256 "
    "RECEIPT_SHA256 CHECKPOINT_ARTIFACT_SHA256 HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256";

// Fields are joined with semicolons. The checkpoint carrier ABI is one constant for both families,
// and only the family's own ABI text and history carrier ABI differ.
std::string abi_line(PairFamily family) {
    const PairFamilyInfo& info = pair_family_info(family);
    return std::string(info.cli_abi) + ";checkpoint_carrier_abi=" + std::string(checkpoint_carrier_abi) +
           ";history_carrier_abi=" + std::string(info.history_carrier_abi);
}

// Both ignore their words, because the table admits only the single command word for them.
Result<std::string> run_abi(Words) { return abi_line(PairFamily::real); }
Result<std::string> run_abi_idealized(Words) { return abi_line(PairFamily::idealized); }

// words[1] is OPERATOR.json and words[2] is its pinned SHA-256. The layout is built from the
// manifest's digest alone.
Result<std::string> run_layout(Words words) {
    const Result<ChildOperatorManifest> manifest = load_child_operator_manifest(words[1], words[2]);
    if (!manifest) return fail(manifest.error());
    return real_pair_layout_json(manifest->sha256);
}

// The operator manifest is checked before the authority here, unlike the other
// idealized commands.
Result<std::string> run_layout_idealized(Words words) {
    const Result<ChildOperatorManifest> manifest = load_child_operator_manifest(words[3], words[4]);
    if (!manifest) return fail(manifest.error());
    const Result<IdealizedSourceAuthority> authority = load_idealized_source_authority(words[1], words[2]);
    if (!authority) return fail(authority.error());
    return idealized_pair_layout_json(manifest->sha256, authority->sha256);
}

// What both publish commands read before the source, in their order: STEP, the model
// time, the mass, then (after the idealized authority) the operator manifest and
// SCHEDULER.json; the clock is checked once every file is read.
struct PublishArguments {
    std::uint64_t step = 0;
    double model_time = 0;
    double mass1 = 0;
};

// Stops at the first bad value, so a bad STEP is reported even when the model time is also bad.
Result<PublishArguments> read_publish_numbers(std::string_view step, std::string_view model_time,
                                              std::string_view mass1) {
    const Result<std::uint64_t> steps = parse_step_arg(step);
    if (!steps) return fail(steps.error());
    const Result<double> time = parse_finite_f64_bits_arg(model_time, "MODEL_TIME_F64_BITS");
    if (!time) return fail(time.error());
    const Result<double> mass = parse_finite_f64_bits_arg(mass1, "MASS1_F64_BITS");
    if (!mass) return fail(mass.error());
    return PublishArguments{*steps, *time, *mass};
}

// Words 1 to 4 of `raw` are CHECKPOINT_RAW, its SHA-256, HISTORY_RAW and its SHA-256.
Result<std::string> run_publish_pair(PairDomain domain, ChildPairSource source, const PublishArguments& numbers,
                                     ChildOperatorManifest manifest, std::string extension, ForecastClock clock,
                                     Words raw, std::string_view new_output_dir) {
    // raw[0] to raw[3] become the checkpoint raw path, its digest, the history raw path and its
    // digest, in usage order.
    const PairPublication publication{domain,
                                      std::move(source),
                                      std::move(manifest),
                                      std::move(extension),
                                      clock,
                                      numbers.mass1,
                                      std::string(raw[0]),
                                      std::string(raw[1]),
                                      std::string(raw[2]),
                                      std::string(raw[3]),
                                      std::string(new_output_dir)};
    const Result<PairReceiptFacts> facts = publish_pair(publication);
    if (!facts) return fail(facts.error());
    return pair_receipt_text(*facts);
}

// Word positions: 1 is CHILD_FULL_STATE, 2 to 5 are the raw files and their digests, 6 and 7 are
// the operator manifest and its pin, 8 is SCHEDULER.json, 9 to 11 are the numbers, and 12 is
// NEW_OUTPUT_DIR.
Result<std::string> run_publish(Words words) {
    const Result<PublishArguments> numbers = read_publish_numbers(words[9], words[10], words[11]);
    if (!numbers) return fail(numbers.error());
    Result<ChildOperatorManifest> manifest = load_child_operator_manifest(words[6], words[7]);
    if (!manifest) return fail(std::move(manifest.error()));
    Result<std::string> extension = read_bounded_input_file(words[8], "child scheduler extension");
    if (!extension) return fail(std::move(extension.error()));
    // Needs the step and time parsed above, yet runs only after both files are read, so a file
    // refusal is reported before a clock refusal.
    const Result<ForecastClock> clock = check_forecast_clock(numbers->step, numbers->model_time, 0.5);
    if (!clock) return fail(clock.error());
    // The child full state is verified only after every other argument has passed.
    Result<ChildFullState> state = verify_child_full_state(words[1]);
    if (!state) return fail(std::move(state.error()));
    return run_publish_pair(sealed_pair_domain(PairFamily::real), std::move(*state), *numbers, std::move(*manifest),
                            std::move(*extension), *clock, words.subspan(2, 4), words[12]);
}

// Each position is one word later than in publish, because the authority takes two words, its path
// and its pin, where publish has the single CHILD_FULL_STATE.
Result<std::string> run_publish_idealized(Words words) {
    const Result<PublishArguments> numbers = read_publish_numbers(words[10], words[11], words[12]);
    if (!numbers) return fail(numbers.error());
    Result<IdealizedSourceAuthority> authority = load_idealized_source_authority(words[1], words[2]);
    if (!authority) return fail(std::move(authority.error()));
    Result<ChildOperatorManifest> manifest = load_child_operator_manifest(words[7], words[8]);
    if (!manifest) return fail(std::move(manifest.error()));
    Result<std::string> extension = read_bounded_input_file(words[9], "child scheduler extension");
    if (!extension) return fail(std::move(extension.error()));
    const Result<ForecastClock> clock = check_forecast_clock(numbers->step, numbers->model_time, 0.5);
    if (!clock) return fail(clock.error());
    // The mass is compared as bit text, not as a double, so values that compare equal as doubles
    // but differ in bits, such as 0 and negative zero, are refused.
    if (f64_bits_text(std::bit_cast<std::uint64_t>(numbers->mass1)) != authority->mass1_f64_bits) {
        return fail("idealized post-step mass differs from its source authority");
    }
    return run_publish_pair(sealed_pair_domain(PairFamily::idealized), std::move(*authority), *numbers,
                            std::move(*manifest), std::move(*extension), *clock, words.subspan(3, 4), words[13]);
}

// The five SHA-256 texts in usage order: MANIFEST, RECEIPT, CHECKPOINT_ARTIFACT,
// HISTORY_ARTIFACT, OPERATOR.
PairPins pins_of(Words pins) { return PairPins{pins[0], pins[1], pins[2], pins[3], pins[4]}; }

// words[0] is PAIR_DIR and words 1 to 5 are the pins.
Result<std::string> inspect_text(const ChildPairSource& source, Words words, PairFamily family) {
    const Result<PairReceiptFacts> facts =
        inspect_pair(source, words[0], pins_of(words.subspan(1, 5)), sealed_pair_domain(family));
    if (!facts) return fail(facts.error());
    return pair_receipt_text(*facts);
}

// words[0] is PAIR_DIR, words[1] is NEW_OUTPUT_DIR, and words 2 to 6 are the pins. restore_pair's
// after_inspection is left empty here.
Result<std::string> restore_text(const ChildPairSource& source, Words words, PairFamily family) {
    const Result<RestoreFacts> facts =
        restore_pair(source, words[0], words[1], pins_of(words.subspan(2, 5)), sealed_pair_domain(family));
    if (!facts) return fail(facts.error());
    return printed_restore_receipt_text(*facts);
}

// The source is admitted before the pins are looked at.
Result<std::string> run_inspect(Words words) {
    const Result<ChildFullState> state = verify_child_full_state(words[1]);
    if (!state) return fail(state.error());
    return inspect_text(*state, words.subspan(2), PairFamily::real);
}

// The authority takes words 1 and 2, so the subspan passed on begins at PAIR_DIR.
Result<std::string> run_inspect_idealized(Words words) {
    const Result<IdealizedSourceAuthority> authority = load_idealized_source_authority(words[1], words[2]);
    if (!authority) return fail(authority.error());
    return inspect_text(*authority, words.subspan(3), PairFamily::idealized);
}

Result<std::string> run_restore(Words words) {
    const Result<ChildFullState> state = verify_child_full_state(words[1]);
    if (!state) return fail(state.error());
    return restore_text(*state, words.subspan(2), PairFamily::real);
}

Result<std::string> run_restore_idealized(Words words) {
    const Result<IdealizedSourceAuthority> authority = load_idealized_source_authority(words[1], words[2]);
    if (!authority) return fail(authority.error());
    return restore_text(*authority, words.subspan(3), PairFamily::idealized);
}

}  // namespace

std::string_view ravell_usage_text() { return usage_text; }

Result<std::string> run_ravell(Words words) {
    // Checked before dispatch, so text that is not UTF-8 is refused even when the command name is
    // unknown.
    if (Result<void> text = check_words_utf8(words); !text) return fail(text.error());
    // For each command, both numbers equal the total word count of its usage line, so no command
    // takes optional words.
    static constexpr CommandForm commands[] = {
        {"--abi", 1, 1, run_abi},
        {"--abi-idealized", 1, 1, run_abi_idealized},
        {"layout", 3, 3, run_layout},
        {"layout-idealized", 5, 5, run_layout_idealized},
        {"inspect", 8, 8, run_inspect},
        {"restore", 9, 9, run_restore},
        {"inspect-idealized", 9, 9, run_inspect_idealized},
        {"restore-idealized", 10, 10, run_restore_idealized},
        {"publish", 13, 13, run_publish},
        {"publish-idealized", 14, 14, run_publish_idealized},
    };
    return dispatch_words(words, commands, usage_text);
}

std::string ravell_memory_refusal(std::span<const std::string_view> words) {
    // An empty word list leaves the name empty, which puts two spaces after "ravell".
    return "ravell " + std::string(words.empty() ? "" : words[0]) + " needs memory that this host did not give back";
}

}  // namespace child_post_step
