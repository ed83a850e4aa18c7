/*
 * Turns fendrel's command-line words into checked FendrelOptions and runs the export. run_fendrel
 * answers --abi first and then refuses any word that is not valid UTF-8. It then passes the words
 * to parse_fendrel_args, which reads them as flag/value pairs through read_flag_pairs and requires
 * both paths and three usable spacings before export_history_frame is called. Each failure is one
 * message string, and the order of these checks decides which message a bad command line gets.
 */
#include "history_grads/fendrel_cli.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "export_common/export_text.h"
#include "float_text/float_text.h"

namespace {

// Shown when any of the three spacings is absent, has no value after it, does not parse, or is not
// finite and positive.
constexpr std::string_view spacing_refusal =
    "--dx, --dy and --dz are required and must be positive: the GrADS descriptor's xdef/ydef/zdef are physical "
    "coordinates, and a descriptor written with a guessed spacing would place every field on a grid the run "
    "never used";

// The raw result of the pair scan, before any presence check; a repeated flag keeps only its last
// value.
struct ParsedWords {
    std::optional<std::string> frame, out;
    std::string prefix = "cm1out";
    std::optional<double> dx, dy, dz;  // nullopt: absent or its last value did not parse
};

// Words are taken two at a time, so a flag's value is always the next word even when that word
// looks like a flag. A trailing flag with no value clears --dx, --dy, --dz, --frame or --out but
// leaves --prefix as it was, so '--prefix keep --prefix' keeps 'keep'. An unknown flag is refused
// at once, before presence or spacing are checked.
Result<ParsedWords> read_flag_pairs(std::span<const std::string> words) {
    ParsedWords parsed;
    for (std::size_t at = 0; at < words.size(); at += 2) {
        const std::string& flag = words[at];
        const std::string* value = at + 1 < words.size() ? &words[at + 1] : nullptr;
        // Parsed for every flag, but only the three spacing branches use the result.
        const std::optional<double> spacing = value ? parse_decimal_f64(*value) : std::nullopt;
        if (flag == "--dx") {
            parsed.dx = spacing;
        } else if (flag == "--dy") {
            parsed.dy = spacing;
        } else if (flag == "--dz") {
            parsed.dz = spacing;
        } else if (flag == "--frame") {
            parsed.frame = value ? std::optional<std::string>(*value) : std::nullopt;
        } else if (flag == "--out") {
            parsed.out = value ? std::optional<std::string>(*value) : std::nullopt;
        } else if (flag == "--prefix") {
            if (value) parsed.prefix = *value;
        } else {
            return fail("unknown argument " + export_common::display_word(flag));
        }
    }
    return parsed;
}

// GrADS cannot use an infinite spacing and the report's JSON cannot hold one, so only
// finite positive values pass.
bool is_usable_spacing(const std::optional<double>& spacing) {
    return spacing && std::isfinite(*spacing) && *spacing > 0;
}

}  // namespace

// Refusals come in a fixed order: no words or an unknown flag, then a missing --frame or --out
// (usage), then the spacings. A command that lacks --frame and also has a bad spacing therefore
// gets the usage line.
Result<FendrelOptions> parse_fendrel_args(std::span<const std::string> words) {
    if (words.empty()) return fail(std::string(fendrel_usage));
    const Result<ParsedWords> parsed = read_flag_pairs(words);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->frame || !parsed->out) return fail(std::string(fendrel_usage));
    if (!is_usable_spacing(parsed->dx) || !is_usable_spacing(parsed->dy) || !is_usable_spacing(parsed->dz)) {
        return fail(std::string(spacing_refusal));
    }
    return FendrelOptions{*parsed->frame, *parsed->out, parsed->prefix, *parsed->dx, *parsed->dy, *parsed->dz};
}

Result<std::string> run_fendrel(std::span<const std::string> words) {
    // The interface query wins over everything, even a word that is not text.
    if (std::find(words.begin(), words.end(), "--abi") != words.end()) return std::string(fendrel_abi);
    // This runs before parsing, so a non-text word is refused even when it would also be a missing
    // path or a bad spacing.
    for (const std::string& word : words) {
        if (validate_utf8(word))
            return fail("argument " + export_common::quoted(word) +
                        " is not valid UTF-8; fendrel takes text arguments only");
    }
    const Result<FendrelOptions> options = parse_fendrel_args(words);
    if (!options) return std::unexpected(options.error());
    return export_history_frame(*options);
}
