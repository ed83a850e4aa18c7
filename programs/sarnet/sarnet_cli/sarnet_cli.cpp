/*
 * Provides the sarnet command table: each command name maps to a handler that takes the full word
 * list, with the command name at words[0]. run_sarnet rejects an empty or non-UTF-8 command word,
 * then passes the words, the table and the usage text to dispatch_words. Every handler returns
 * either the text to print or the refusal it met first. The scientific commands build the initial
 * state afresh, while the envelope commands share read_verified_envelope. The comparison commands
 * run the whole native comparison before writing any output.
 */
#include "sarnet_cli/sarnet_cli.h"

#include <array>
#include <cmath>

#include "base/args.h"
#include "base/join_path.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "native_comparison/comparison_figure.h"
#include "native_comparison/comparison_report.h"
#include "native_comparison/native_comparison.h"
#include "scientific/initialization_directory.h"
#include "scientific/scientific_state.h"
#include "snapshot/snapshot_receipt.h"
#include "structural_envelope/envelope_file.h"
#include "structural_envelope/structural_envelope.h"

namespace {

using Words = std::span<const std::string_view>;

// Needs no argument other than the command itself and always returns the same single line.
Result<std::string> run_abi(Words) { return std::string("nimbrel-sarnet/v1\n"); }

// words[1] is the output directory, and the table lists this command with exactly two words. The
// reply gives the array count, byte count and manifest digest.
Result<std::string> run_initialize_scientific(Words words) {
    const ScientificState state = initialize_scientific_state();
    const Result<InitializationSummary> summary = write_initialization_directory(state, words[1]);
    if (!summary) return fail(summary.error());
    return "initialized " + std::to_string(summary->array_count) + " arrays (" + std::to_string(summary->array_nbytes) +
           " bytes) in " + path_display(words[1]) + "; manifest " + summary->manifest_sha256 + "\n";
}

// Prints one line per field: exact words out of total, largest ULP and absolute difference, then
// the same counts for the interior and the boundary. An infinite maximum prints as "inf" rather
// than going through exponent_form.
std::string field_comparison_line(const FieldComparison& c) {
    return c.name + " " + shape_ijk_text(c.bounds) + ": " + std::to_string(c.all.exact_bits) + "/" +
           std::to_string(c.all.words) + " exact, max " + std::to_string(c.all.max_ulp) + " ULP, max abs " +
           (std::isinf(c.all.max_abs) ? std::string("inf") : exponent_form(c.all.max_abs, 9)) + "; interior " +
           std::to_string(c.interior.exact_bits) + "/" + std::to_string(c.interior.words) + ", boundary " +
           std::to_string(c.boundary.exact_bits) + "/" + std::to_string(c.boundary.words) + "\n";
}

// The comparison runs first, so a capture that is refused leaves no output directory.
Result<std::string> run_compare_scientific(Words words) {
    const std::string_view capture = words[1];
    const std::string_view output = words[2];
    const ScientificState state = initialize_scientific_state();
    const Result<std::vector<FieldComparison>> comparisons = compare_native_capture(state, capture);
    if (!comparisons) return fail(comparisons.error());
    // The digests are gathered in comparison order and passed on so the written directory records
    // them.
    std::vector<std::string> field_sha256;
    for (const FieldComparison& c : *comparisons)
        field_sha256.push_back(c.generated_sha256);
    // The state is written to the output directory only after the comparison has succeeded.
    if (Result<InitializationSummary> sealed = write_initialization_directory(state, output, field_sha256); !sealed) {
        return fail(sealed.error());
    }
    const std::string report_path = join_path(output, "comparison.json");
    const Result<std::string> report_sha256 = write_comparison_report(*comparisons, report_path);
    if (!report_sha256) return fail(report_sha256.error());
    const std::string png_path = join_path(output, "comparison.png");
    const Result<std::string> png_sha256 = render_comparison_figure(state.fields, *comparisons, capture, png_path);
    if (!png_sha256) return fail(png_sha256.error());

    std::string text;
    std::size_t exact_fields = 0;
    for (const FieldComparison& c : *comparisons) {
        text += field_comparison_line(c);
        // is_bit_exact decides which fields count toward the bit-exact total shown in the summary
        // line.
        if (is_bit_exact(c)) ++exact_fields;
    }
    return text + "compared " + std::to_string(comparisons->size()) + " fields (" + std::to_string(exact_fields) +
           " bit-exact); report " + path_display(report_path) + " (" + *report_sha256 + "); PNG " +
           path_display(png_path) + " (" + *png_sha256 + ")\n";
}

Result<std::string> run_render_scientific_comparison(Words words) {
    const std::string_view capture = words[1];
    const std::string_view output = words[2];
    const ScientificState state = initialize_scientific_state();
    // Runs the same comparison as compare-scientific but writes only the figure, to the path given
    // as the second argument.
    const Result<std::vector<FieldComparison>> comparisons = compare_native_capture(state, capture);
    if (!comparisons) return fail(comparisons.error());
    const Result<std::string> png_sha256 = render_comparison_figure(state.fields, *comparisons, capture, output);
    if (!png_sha256) return fail(png_sha256.error());
    return "rendered native scientific comparison to " + path_display(output) + " (" + *png_sha256 + ")\n";
}

// inspect and verify do the same work and differ only in what they print.
Result<StructuralEnvelope> read_verified_envelope(std::string_view path) {
    Result<StructuralEnvelope> envelope = read_structural_envelope_file(path);
    if (!envelope) return envelope;
    if (Result<void> r = check_canonical_reconstruction(*envelope); !r) return fail(r.error());
    return envelope;
}

Result<std::string> run_inspect(Words words) {
    const Result<StructuralEnvelope> envelope = read_verified_envelope(words[1]);
    if (!envelope) return fail(envelope.error());
    return structural_summary_json(*envelope) + "\n";
}

Result<std::string> run_verify(Words words) {
    const Result<StructuralEnvelope> envelope = read_verified_envelope(words[1]);
    if (!envelope) return fail(envelope.error());
    std::uint64_t payload_nbytes = 0;
    // The byte total adds up every payload row's nbytes.
    for (const PayloadRow& row : envelope->rows) payload_nbytes += row.nbytes;
    return "verified " + envelope->artifact_sha256 + ": " + std::to_string(envelope->rows.size()) + " payloads, " +
           std::to_string(payload_nbytes) + " bytes, " + std::string(structural_array_layout) + "\n";
}

Result<std::string> run_roundtrip(Words words) {
    const std::string_view input = words[1];
    const std::string_view output = words[2];
    // The paths are checked before the input is read, so an unsuitable output path is refused
    // without reading the envelope.
    if (Result<void> r = check_roundtrip_paths(input, output); !r) return fail(r.error());
    const Result<StructuralEnvelope> envelope = read_verified_envelope(input);
    if (!envelope) return fail(envelope.error());
    if (Result<void> r = roundtrip_structural_envelope(*envelope, output); !r) return fail(r.error());
    return "roundtripped " + envelope->artifact_sha256 + " byte-exactly to " + path_display(output) + " (" +
           std::string(structural_array_layout) + ")\n";
}

// One template covers both checkpoint and history writes; the kind is fixed by the table entry
// that uses it.
template <SnapshotKind kind>
Result<std::string> run_write_snapshot(Words words) {
    const ScientificState state = initialize_scientific_state();
    const Result<SnapshotReceipt> receipt = write_snapshot(kind, state, words[1]);
    if (!receipt) return fail(receipt.error());
    return snapshot_receipt_json(*receipt) + "\n";
}

template <SnapshotKind kind>
Result<std::string> run_read_snapshot(Words words) {
    const Result<SnapshotReceipt> read = read_snapshot(kind, words[1]);
    if (!read) return fail(read.error());
    // The receipt that was read is passed through copy_snapshot_receipt before it is turned into
    // JSON.
    return snapshot_receipt_json(copy_snapshot_receipt(*read)) + "\n";
}

// In each entry both counts equal the number of words its usage line shows, command included:
// "--abi" has one, "roundtrip" has three.
constexpr CommandForm commands[] = {
    {"--abi", 1, 1, run_abi},
    {"inspect", 2, 2, run_inspect},
    {"verify", 2, 2, run_verify},
    {"roundtrip", 3, 3, run_roundtrip},
    {"initialize-scientific", 2, 2, run_initialize_scientific},
    {"compare-scientific", 3, 3, run_compare_scientific},
    {"render-scientific-comparison", 3, 3, run_render_scientific_comparison},
    {"checkpoint-scientific", 2, 2, run_write_snapshot<SnapshotKind::checkpoint>},
    {"restore-checkpoint", 2, 2, run_read_snapshot<SnapshotKind::checkpoint>},
    {"history-scientific", 2, 2, run_write_snapshot<SnapshotKind::history>},
    {"verify-history", 2, 2, run_read_snapshot<SnapshotKind::history>},
};

// The array size must stay 12: the usage header plus one line per command in the table.
constexpr std::array<std::string_view, 12> usage_lines = {
    "usage:",
    "  sarnet --abi",
    "  sarnet inspect INPUT.cm1szs",
    "  sarnet verify INPUT.cm1szs",
    "  sarnet roundtrip INPUT.cm1szs OUTPUT.cm1szs",
    "  sarnet initialize-scientific OUTPUT_DIR",
    "  sarnet compare-scientific NATIVE_POST_GETSET_DIR OUTPUT_DIR",
    "  sarnet render-scientific-comparison NATIVE_POST_GETSET_DIR OUTPUT.png",
    "  sarnet checkpoint-scientific OUTPUT.cm1ckpt",
    "  sarnet restore-checkpoint INPUT.cm1ckpt",
    "  sarnet history-scientific OUTPUT.cm1hist",
    "  sarnet verify-history INPUT.cm1hist",
};

}  // namespace

std::string sarnet_usage_text() {
    std::string text;
    for (const std::string_view line : usage_lines) {
        // Lines are joined with a newline and no trailing newline is added; whoever prints the
        // text supplies the line end.
        if (!text.empty()) text.push_back('\n');
        text.append(line);
    }
    return text;
}

Result<std::string> run_sarnet(std::span<const std::string_view> words) {
    // Without any words, the usage text itself becomes the refusal.
    if (words.empty()) return fail(io_error_text(sarnet_usage_text()));
    if (validate_utf8(words[0])) return fail(io_error_text("command is not valid UTF-8"));
    return dispatch_words(words, commands, sarnet_usage_text());
}
