/*
 * Turns brosk's argument words into a command in two stages. parse_brosk_arguments walks the words
 * in flag/value pairs. A help or ABI flag returns at once, and store_flag writes every other pair
 * into ParsedFlags, with a later pair overwriting an earlier one. Only after the walk does
 * check_flags refuse a bad checksum or variable name, then the first missing required flag, and
 * move the values into BroskOptions. Path flags keep the word's bytes; every other value is taken
 * from its lossy text.
 */
#include "wind_speed/brosk_options.h"

#include <array>
#include <optional>

#include "base/args.h"
#include "base/messages.h"

namespace {

// The flags as parsed, before the required ones are known to be present.
struct ParsedFlags {
    // Optional so that check_flags can tell a missing flag from a stored value; sizes are parsed
    // as each pair is stored.
    std::optional<std::string> input, contract_sha256, u_name, v_name, output_bin, output_ctl;
    std::optional<std::uint64_t> nx, ny, nz;
    // Has a default, so --variable is the one optional flag and is never reported missing.
    std::string variable = "wspd";
};

std::string usage_error(std::string message) {
    return message.append("\n\n").append(brosk_usage);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// GrADS refuses a variable row whose name starts with a digit ("Invalid variable
// record"), so a name must begin with a letter although digits may follow.
bool is_grads_variable_name(std::string_view name) {
    // An empty name fails here before the loop, so "" is refused like "2wspd".
    if (name.empty() || !is_ascii_letter(name.front())) return false;
    for (const char c : name) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c)) return false;
    }
    return true;
}

// Stores one flag's value; false for a word that is no flag of brosk.
Result<bool> store_flag(ParsedFlags& flags, std::string_view flag, std::string_view raw_value) {
    // Made before the flag is known, so every non-path flag shares one reading; a checksum
    // carrying an invalid byte fails the hex check after the byte is replaced.
    const std::string text = path_display(raw_value);  // the lossy text of the word
    if (flag == "--input") {
        // The three path flags store raw_value, not text, so a path with invalid UTF-8 still names
        // the file that was passed.
        flags.input = std::string(raw_value);
    } else if (flag == "--output-bin") {
        flags.output_bin = std::string(raw_value);
    } else if (flag == "--output-ctl") {
        flags.output_ctl = std::string(raw_value);
    } else if (flag == "--contract-sha256") {
        flags.contract_sha256 = text;
    } else if (flag == "--u-name") {
        flags.u_name = text;
    } else if (flag == "--v-name") {
        flags.v_name = text;
    } else if (flag == "--variable") {
        flags.variable = text;
    } else if (flag == "--nx" || flag == "--ny" || flag == "--nz") {
        // A bad size is reported during the walk, before any missing flag, and without the usage
        // text.
        const Result<std::uint64_t> size = parse_flag_size(flag, text);
        if (!size) return std::unexpected(size.error());
        (flag == "--nx" ? flags.nx : flag == "--ny" ? flags.ny : flags.nz) = *size;
    } else {
        // The caller turns this into "unknown flag", with the usage text appended.
        return false;
    }
    return true;
}

// The order of checks is fixed: the checksum first, then the variable, then the required flags in
// usage order. A command with several faults reports only the first, so "--variable w_spd
// --contract-sha256 x" gets the checksum refusal.
Result<BroskOptions> check_flags(ParsedFlags flags) {
    if (!flags.contract_sha256) return fail("missing --contract-sha256");
    if (!is_sha256_hex(*flags.contract_sha256)) {
        return fail("--contract-sha256 must be 64 lowercase hexadecimal characters");
    }
    if (!is_grads_variable_name(flags.variable)) {
        return fail(
            "--variable must be a non-empty alphanumeric GrADS name; a name carrying spaces or punctuation would "
            "produce a control file whose variable row cannot be matched by the renderer");
    }
    // Every flag but --variable appears here once; the first absent entry in this order is the one
    // named.
    const std::array<std::pair<bool, std::string_view>, 8> required = {{
        {flags.input.has_value(), "--input"},
        {flags.u_name.has_value(), "--u-name"},
        {flags.v_name.has_value(), "--v-name"},
        {flags.nx.has_value(), "--nx"},
        {flags.ny.has_value(), "--ny"},
        {flags.nz.has_value(), "--nz"},
        {flags.output_bin.has_value(), "--output-bin"},
        {flags.output_ctl.has_value(), "--output-ctl"},
    }};
    for (const auto& [present, flag] : required) {
        if (!present) return fail("missing " + std::string(flag));
    }
    // Every optional is known to hold a value at this point, so dereferencing each is valid.
    return BroskOptions{
        .input = std::move(*flags.input),
        .contract_sha256 = std::move(*flags.contract_sha256),
        .u_name = std::move(*flags.u_name),
        .v_name = std::move(*flags.v_name),
        .nx = *flags.nx,
        .ny = *flags.ny,
        .nz = *flags.nz,
        .output_bin = std::move(*flags.output_bin),
        .output_ctl = std::move(*flags.output_ctl),
        .variable = std::move(flags.variable),
    };
}

}  // namespace

Result<std::uint64_t> parse_flag_size(std::string_view flag, std::string_view text) {
    // The shared reader has the same grammar; only the refusal is brosk's own.
    const Result<std::uint64_t> size = parse_u64_arg(flag, text);
    // Replaces whatever refusal the shared reader gives, so brosk's message does not depend on
    // that reader's wording.
    if (!size) return fail(std::string(flag) + " needs a non-negative integer");
    return *size;
}

Result<BroskCommand> parse_brosk_arguments(std::span<const std::string_view> words) {
    ParsedFlags flags;
    // Steps by two, so a value word is never read as a flag: in "--input --help", "--help" is
    // stored as the input path.
    for (std::size_t at = 0; at < words.size(); at += 2) {
        // Flags are compared as text, so a word with invalid UTF-8 is shown as it was read.
        const std::string flag = path_display(words[at]);
        // Help and ABI return before the later words are read and before any check runs, so "-h
        // --nx x" still exits with the usage.
        if (flag == "-h" || flag == "--help") return BroskCommand{.action = BroskAction::help, .options = {}};
        if (flag == "--abi") return BroskCommand{.action = BroskAction::abi, .options = {}};
        // Checked after help and ABI, so a lone trailing "--help" still shows the usage, while a
        // lone trailing "--bogus" is reported as needing a value, not as unknown.
        if (at + 1 == words.size()) return fail(usage_error(display_word(flag) + " needs a value"));
        const Result<bool> known = store_flag(flags, flag, words[at + 1]);
        if (!known) return std::unexpected(known.error());
        // A flag is rejected as unknown only when it has a value to pair with.
        if (!*known) return fail(usage_error("unknown flag " + display_word(flag)));
    }
    // Runs only once every pair has been stored, which is why a repeated flag's last value is the
    // one that gets validated.
    Result<BroskOptions> options = check_flags(std::move(flags));
    if (!options) return std::unexpected(options.error());
    return BroskCommand{.action = BroskAction::run, .options = std::move(*options)};
}
