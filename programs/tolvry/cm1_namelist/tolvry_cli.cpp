/*
 * Command-line front end for tolvry. Every argument word is checked for UTF-8 first. The words are
 * then matched against a table in which each command word has bounds on the total word count
 * (command word included) and a handler that returns the text for standard output. Most handlers
 * pass file paths straight on to the command functions. "inspect" goes through its own step, which
 * picks between the plain document form and an option walk that ends in the JSON inspection form.
 */
#include "cm1_namelist/tolvry_cli.h"

#include <cstdint>
#include <optional>

#include "base/args.h"
#include "base/fatal.h"
#include "base/messages.h"
#include "base/utf8.h"
#include "cm1_namelist/namelist_parser.h"
#include "cm1_namelist/support_schema.h"
#include "cm1_namelist/tolvry_commands.h"

namespace {

constexpr std::string_view usage_text =
    "usage:\n"
    "  tolvry --abi\n"
    "  tolvry schema\n"
    "  tolvry inspect INPUT.nml\n"
    "  tolvry inspect --json [--unknown refuse|report] INPUT.nml\n"
    "  tolvry normalize INPUT.nml OUTPUT.nml\n"
    "  tolvry bind INPUT.nml OUTPUT.json\n"
    "  tolvry check-checkpoint INPUT.nml";

// Refusals carry the "I/O error: " prefix, which the tests expect in front of the usage text.
std::unexpected<std::string> usage_error() { return fail(io_error_text(usage_text)); }

// "--" on its own counts as an option word, while "-" does not, so "-" is taken as a file name.
bool is_option_word(std::string_view word) { return word.size() >= 2 && word.starts_with("--"); }

Result<std::string> run_schema() {
    const Result<void> verified = verify_support_schema();
    if (!verified) return fail(verified.error());
    // The schema is verified before it is printed. A non-UTF-8 compiled text is treated as a
    // program fault, not a refusal.
    if (validate_utf8(compiled_support_schema_text)) fatal_invariant("compiled CM1 support schema is UTF-8");
    return std::string(compiled_support_schema_text);
}

// The words after "inspect", walked left to right; the first error ends the walk.
Result<std::string> run_inspect_options(std::span<const std::string_view> words) {
    bool json = false;
    UnknownFieldPolicy policy = UnknownFieldPolicy::refuse;
    std::optional<std::string_view> input;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        if (word == "--json") {
            json = true;
        } else if (word == "--unknown") {
            // A trailing "--unknown" has no value. Otherwise the next word is always taken as the
            // value, even an option such as "--json", and then refused as a policy.
            if (i + 1 == words.size()) return fail(io_error_text("--unknown needs refuse or report"));
            const std::string_view choice = words[++i];
            if (choice != "refuse" && choice != "report") {
                return fail("unknown-field policy must be 'refuse' or 'report', not " + quoted(choice));
            }
            policy = choice == "refuse" ? UnknownFieldPolicy::refuse : UnknownFieldPolicy::report;
        } else if (is_option_word(word)) {
            return fail(io_error_text("unknown inspect option " + quoted(word) + "\n" + std::string(usage_text)));
        } else if (input) {
            return usage_error();
        } else {
            input = word;
        }
    }
    // The --json and input checks come only after the whole walk. So "--unknown report x.nml" is
    // refused for missing --json, and an error met during the walk wins over both.
    if (!json) return fail(io_error_text("inspect options need --json\n" + std::string(usage_text)));
    if (!input) return usage_error();
    return run_inspect_json(*input, policy);
}

using Words = std::span<const std::string_view>;

// "inspect INPUT.nml" alone is the document form; any option makes it the JSON form.
Result<std::string> run_inspect(Words words) {
    // words[0] is "inspect". "inspect --json" alone goes to the option walk, which refuses it for
    // lacking an input.
    if (words.size() == 2 && !is_option_word(words[1])) return run_inspect_document(words[1]);
    return run_inspect_options(words.subspan(1));
}

// check-checkpoint, normalize and bind index words[1] and words[2] without checking, relying on
// their bounds; inspect has no upper bound.
constexpr CommandForm commands[] = {
    {"--abi", 1, 1, [](Words) -> Result<std::string> { return std::string(tolvry_interface_line); }},
    {"schema", 1, 1, [](Words) { return run_schema(); }},
    {"inspect", 2, SIZE_MAX, run_inspect},
    {"check-checkpoint", 2, 2, [](Words words) { return run_check_checkpoint(words[1]); }},
    {"normalize", 3, 3, [](Words words) { return run_normalize(words[1], words[2]); }},
    {"bind", 3, 3, [](Words words) { return run_bind(words[1], words[2]); }},
};

}  // namespace

std::string_view tolvry_usage_text() { return usage_text; }

Result<std::string> run_tolvry(std::span<const std::string_view> words) {
    if (Result<void> text = check_words_utf8(words); !text) return fail(text.error());
    return dispatch_words(words, commands, usage_text);
}
