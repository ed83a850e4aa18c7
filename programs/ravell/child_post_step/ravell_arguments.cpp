/*
 * Reads ravell's command-line values: files capped at ravell_input_max_nbytes, binary64 values
 * given as hexadecimal bits, and step counts. load_child_operator_manifest chains the capped read
 * with the manifest parser, so a read refusal comes before any parse refusal.
 */
#include "child_post_step/ravell_arguments.h"

#include <bit>

#include "base/args.h"
#include "base/input_file.h"
#include "base/messages.h"

namespace child_post_step {

Result<std::string> read_bounded_input_file(std::string_view path, std::string_view label) {
    // One message serves both a non-regular path and a file that is too large, so the two refusals
    // read the same.
    const std::string not_bounded = io_error_text(std::string(label) + " must be a bounded regular non-symlink file");
    InputFileTexts texts = input_file_texts("I/O error");
    texts.inspect_failed =
        reason_after(io_error_text("could not inspect " + std::string(label) + " " + display_word(path_display(path))));
    texts.not_regular = not_bounded;
    // The size callback ignores the size it is given and returns the shared message.
    return read_capped_input_file(path, texts, {ravell_input_max_nbytes, [&](std::uint64_t) { return not_bounded; }});
}

Result<double> parse_finite_f64_bits_arg(std::string_view text, std::string_view label) {
    std::uint64_t bits = 0;
    if (!parse_lower_hex_u64(text, bits)) {
        return fail(std::string(label) + " must be exactly 16 lower-case hexadecimal characters");
    }
    // An all-ones exponent field marks infinity or NaN in binary64, so such bits are refused
    // whatever their sign and mantissa.
    if ((bits & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL) return fail(std::string(label) + " must be finite");
    return std::bit_cast<double>(bits);
}

Result<std::uint64_t> parse_step_arg(std::string_view text) {
    const Result<std::uint64_t> step = parse_u64_arg("STEP", text);
    // Any parse failure is replaced by one fixed message, and parse_u64_arg's own text is dropped.
    if (!step) return fail("STEP must be an unsigned integer");
    return *step;
}

Result<ChildOperatorManifest> load_child_operator_manifest(std::string_view path, std::string_view expected_sha256) {
    const Result<std::string> bytes = read_bounded_input_file(path, "child operator manifest");
    if (!bytes) return fail(bytes.error());
    return parse_child_operator_manifest(*bytes, expected_sha256);
}

}  // namespace child_post_step
