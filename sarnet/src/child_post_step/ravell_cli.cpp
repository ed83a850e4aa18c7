/*
 * Dispatches the ravell command line. run_ravell first refuses words that are not UTF-8, then
 * takes the first table entry whose command word and exact word count both match, and hands it the
 * whole word list, so each handler can index its arguments by fixed position. The two ABI entries
 * print a line built from the pair family's info, and the layout entries load and check manifests
 * before printing a layout JSON. The remaining entries refuse with a not-available message.
 * Anything else, including a known command with the wrong number of arguments, gets the usage text
 * as the error.
 */
#include "child_post_step/ravell_cli.h"

#include "base/args.h"
#include "base/messages.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_family.h"
#include "child_post_step/pair_layout.h"
#include "child_post_step/ravell_arguments.h"

namespace child_post_step {

namespace {

using Words = std::span<const std::string_view>;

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

// Joins the family's own CLI ABI, the checkpoint carrier ABI shared by both families and the
// family's history carrier ABI into one semicolon-separated line.
std::string abi_line(PairFamily family) {
    const PairFamilyInfo& info = pair_family_info(family);
    return std::string(info.cli_abi) + ";checkpoint_carrier_abi=" + std::string(checkpoint_carrier_abi) +
           ";history_carrier_abi=" + std::string(info.history_carrier_abi);
}

Result<std::string> run_abi(Words) { return abi_line(PairFamily::real); }
Result<std::string> run_abi_idealized(Words) { return abi_line(PairFamily::idealized); }

Result<std::string> run_layout(Words words) {
    // words[1] is the manifest path and words[2] its SHA-256 text. The table admits only exactly
    // three words here, so both indexes are in range.
    const Result<ChildOperatorManifest> manifest = load_child_operator_manifest(words[1], words[2]);
    if (!manifest) return fail(manifest.error());
    return real_pair_layout_json(manifest->sha256);
}

// The operator manifest is checked before the authority here, unlike the other
// idealized commands.
Result<std::string> run_layout_idealized(Words words) {
    const Result<ChildOperatorManifest> manifest = load_child_operator_manifest(words[3], words[4]);
    if (!manifest) return fail(manifest.error());
    // Both loads must succeed, and the layout is derived from the two SHA-256 values the loaders
    // return.
    const Result<IdealizedSourceAuthority> authority = load_idealized_source_authority(words[1], words[2]);
    if (!authority) return fail(authority.error());
    return idealized_pair_layout_json(manifest->sha256, authority->sha256);
}

// Publication, inspection and restore of pairs come with the pair directory.
Result<std::string> run_not_yet_available(Words words) {
    // Echoes the command word, so the refusal names which of the six commands routed here was
    // asked for.
    return fail(std::string(words[0]) + " is not yet available in this build of ravell");
}

}  // namespace

std::string_view ravell_usage_text() { return usage_text; }

Result<std::string> run_ravell(Words words) {
    if (Result<void> text = check_words_utf8(words); !text) return fail(text.error());
    using Handler = Result<std::string> (*)(Words);
    struct Command {
        std::string_view word;
        std::size_t word_count;  // the command word included
        Handler run;
    };
    // Each word_count must equal the argument count in the usage text plus one. A mismatch makes a
    // handler read the wrong positions or makes the command unreachable.
    static constexpr Command commands[] = {
        {"--abi", 1, run_abi},
        {"--abi-idealized", 1, run_abi_idealized},
        {"layout", 3, run_layout},
        {"layout-idealized", 5, run_layout_idealized},
        {"inspect", 8, run_not_yet_available},
        {"restore", 9, run_not_yet_available},
        {"inspect-idealized", 9, run_not_yet_available},
        {"restore-idealized", 10, run_not_yet_available},
        {"publish", 13, run_not_yet_available},
        {"publish-idealized", 14, run_not_yet_available},
    };
    for (const Command& command : commands) {
        if (words.size() == command.word_count && words[0] == command.word) return command.run(words);
    }
    // Example: "layout a.json" has two words against the required three, so no entry matches and
    // the usage text comes back as the error.
    return fail(io_error_text(usage_text));
}

}  // namespace child_post_step
