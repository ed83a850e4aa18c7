#include "history_grads/fendrel_cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "export_common/export_text.h"

namespace {

constexpr std::string_view spacing_refusal =
    "--dx, --dy and --dz are required and must be positive: the GrADS descriptor's xdef/ydef/zdef are physical "
    "coordinates, and a descriptor written with a guessed spacing would place every field on a grid the run "
    "never used";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

std::size_t digit_run(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - at;
}

// Digits with an optional fraction (or a point and digits), then an optional exponent.
bool is_decimal_number(std::string_view body) {
    std::size_t at = digit_run(body, 0);
    const std::size_t integer_digits = at;
    std::size_t fraction_digits = 0;
    if (at < body.size() && body[at] == '.') {
        fraction_digits = digit_run(body, at + 1);
        at += 1 + fraction_digits;
    }
    if (integer_digits + fraction_digits == 0) return false;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
        const std::size_t exponent_digits = digit_run(body, at);
        if (exponent_digits == 0) return false;
        at += exponent_digits;
    }
    return at == body.size();
}

struct ParsedWords {
    std::optional<std::string> frame, out;
    std::string prefix = "cm1out";
    std::optional<double> dx, dy, dz;  // nullopt: absent or its last value did not parse
};

Result<ParsedWords> read_flag_pairs(std::span<const std::string> words) {
    ParsedWords parsed;
    for (std::size_t at = 0; at < words.size(); at += 2) {
        const std::string& flag = words[at];
        const std::string* value = at + 1 < words.size() ? &words[at + 1] : nullptr;
        const std::optional<double> spacing = value ? parse_spacing_value(*value) : std::nullopt;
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
            return fail("unknown argument " + flag);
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

std::optional<double> parse_spacing_value(std::string_view word) {
    std::string_view body = word;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const bool is_word = equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
                         equals_ignoring_case(body, "nan");
    if (!is_word && !is_decimal_number(body)) return std::nullopt;
    // strtod rounds correctly and gives infinity or zero beyond the range, as wanted.
    return std::strtod(std::string(word).c_str(), nullptr);
}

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
    for (const std::string& word : words) {
        if (validate_utf8(word))
            return fail("argument " + export_common::quoted(word) +
                        " is not valid UTF-8; fendrel takes text arguments only");
    }
    const Result<FendrelOptions> options = parse_fendrel_args(words);
    if (!options) return std::unexpected(options.error());
    return export_history_frame(*options);
}
