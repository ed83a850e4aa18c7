/*
 * Reads JSON number tokens. The grammar scan finds where a token ends, and integers are kept as
 * their exact text. A token with a fraction or exponent is converted to the nearest binary64 only
 * to check that it is spelled the way Python prints that float; the value still keeps the token
 * text. decimal_order lets the conversion tell overflow from underflow when from_chars reports a
 * range error.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/fatal.h"
#include "json/json.h"
#include "json/json_internal.h"

namespace {

bool is_digit_at(std::string_view text, std::size_t at) {
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (is_digit_at(text, at))
        ++at;
    return at;
}

std::string number_error(std::string_view what, std::size_t start) {
    return std::string(what) + " at offset " + std::to_string(start);
}

// One plus the power of ten of the token's leading non-zero digit (1 for 1.5, -2 for
// 0.005e-1), saturated far outside binary64's range; zero digits give the lowest value.
std::int64_t decimal_order(std::string_view token) {
    // 2^50 lies far past binary64's decimal range and keeps exponent*10+9 inside int64 however
    // many digits follow. For 12e3, the integer part 12 gives 2, plus 3, so the order is 5.
    constexpr std::int64_t saturation = std::int64_t{1} << 50;
    const std::size_t e_at = token.find_first_of("eE");
    std::string_view mantissa = token.substr(0, e_at);
    if (mantissa.starts_with('-')) mantissa.remove_prefix(1);
    std::int64_t exponent = 0;
    if (e_at != std::string_view::npos) {
        std::string_view digits = token.substr(e_at + 1);
        const bool is_negative = digits.starts_with('-');
        if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
        for (const char c : digits)
            exponent = std::min(exponent * 10 + (c - '0'), saturation);
        if (is_negative) exponent = -exponent;
    }
    const std::size_t point = mantissa.find('.');
    const std::string_view integer_part = mantissa.substr(0, point);
    const std::size_t first = integer_part.find_first_not_of('0');
    // Leading zeros of the integer part do not count: 007 gives 1.
    if (first != std::string_view::npos) return static_cast<std::int64_t>(integer_part.size() - first) + exponent;
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    const std::size_t first_in_fraction = fraction.find_first_not_of('0');
    // When every digit is zero, the lowest value makes the caller choose zero.
    if (first_in_fraction == std::string_view::npos) return std::numeric_limits<std::int64_t>::min();
    return exponent - static_cast<std::int64_t>(first_in_fraction);
}

}  // namespace

// The token must be one whole grammatical number; any other failure is treated as a broken
// invariant, not a refusal. For 1e+400 the order is 401, giving infinity; for -1e-400 it is -399,
// giving -0.0.
double json_number_to_f64(std::string_view token) {
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec == std::errc{} && result.ptr == token.data() + token.size()) return value;
    if (result.ec != std::errc::result_out_of_range)
        fatal_invariant("number token is not decimal: " + std::string(token));
    // Out of range is reported alike for both ends; the token's magnitude tells them
    // apart, and nothing between 1e-323 and 1e308 is ever out of range.
    const double magnitude = decimal_order(token) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return token.starts_with('-') ? -magnitude : magnitude;
}

Result<void> check_python_canonical_number(std::string_view text) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return {};
    const std::string_view fraction = text.substr(point + 1, text.find('e', point) - point - 1);
    if (fraction.size() >= 2 && fraction.back() == '0')
        return fail("Python canonical fraction has no redundant trailing zero");
    return {};
}

// The first rule broken decides the refusal. The value must be finite, e lower case, and zero may
// not use an exponent. The exponent needs a sign and at least two digits with no redundant leading
// zero, and must lie outside -4..15. The mantissa may end neither in a redundant zero nor in .0.
// So 1e+16 passes; 1e+400, 1e+5, 1e+15 and 1.0e+16 fail.
Result<void> check_python_canonical_float(std::string_view token, double value) {
    if (!std::isfinite(value)) return fail("non-finite JSON numbers are forbidden");
    if (token.find('E') != std::string_view::npos) return fail("Python canonical JSON uses lower-case e");
    const std::string_view unsigned_token = token.substr(token.starts_with('-') ? 1 : 0);
    const std::size_t e_at = unsigned_token.find('e');
    if (e_at == std::string_view::npos) return check_python_canonical_number(unsigned_token);
    const std::string_view mantissa = unsigned_token.substr(0, e_at);
    const std::string_view exponent_text = unsigned_token.substr(e_at + 1);
    if (value == 0.0) return fail("Python canonical JSON does not use exponent notation for zero");
    if (!exponent_text.starts_with('+') && !exponent_text.starts_with('-')) {
        return fail("Python canonical exponent includes an explicit sign");
    }
    const std::string_view exponent_digits = exponent_text.substr(1);
    if (exponent_digits.size() == 1) return fail("Python canonical exponent has at least two digits");
    if (exponent_digits.size() >= 3 && exponent_digits.front() == '0') {
        return fail("Python canonical exponent has no redundant leading zero");
    }
    // from_chars takes a minus sign but no plus sign.
    const std::string_view signed_digits = exponent_text.starts_with('+') ? exponent_digits : exponent_text;
    std::int32_t exponent = 0;
    const std::from_chars_result parsed =
        std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), exponent);
    // An exponent beyond int32 is refused rather than read.
    if (parsed.ec != std::errc{}) return fail("JSON exponent is out of range");
    if (exponent >= -4 && exponent <= 15) return fail("Python canonical binary64 spelling uses decimal notation here");
    if (Result<void> fraction = check_python_canonical_number(mantissa); !fraction) return fraction;
    if (mantissa.ends_with(".0")) return fail("Python canonical scientific mantissa omits .0");
    return {};
}

namespace {

// Where the scanned token ends, and whether it had a fraction or an exponent.
struct NumberScan {
    std::size_t end = 0;
    bool is_integer = true;
};

// The JSON number grammar from `start`; the token ends where the grammar does.
Result<NumberScan> scan_json_number(std::string_view in, std::size_t start) {
    // Every refusal carries the token's start offset. 01 is refused, as are 1. and 1e with no
    // digits after them. An upper-case E passes here and is left to the spelling check, and 1x
    // scans as 1, leaving x to the caller.
    std::size_t at = start;
    if (at < in.size() && in[at] == '-') ++at;
    if (!is_digit_at(in, at)) return fail(number_error("invalid JSON number", start));
    if (in[at] == '0') {
        ++at;
        if (is_digit_at(in, at)) return fail(number_error("leading zero in JSON number", start));
    } else {
        at = skip_digits(in, at);
    }
    bool is_integer = true;
    if (at < in.size() && in[at] == '.') {
        is_integer = false;
        if (!is_digit_at(in, ++at)) return fail(number_error("missing fraction digits", start));
        at = skip_digits(in, at);
    }
    if (at < in.size() && (in[at] == 'e' || in[at] == 'E')) {
        is_integer = false;
        ++at;
        if (at < in.size() && (in[at] == '+' || in[at] == '-')) ++at;
        if (!is_digit_at(in, at)) return fail(number_error("missing exponent digits", start));
        at = skip_digits(in, at);
    }
    return NumberScan{at, is_integer};
}

}  // namespace

Result<JsonValue> parse_json_number(JsonCursor& cursor) {
    const std::size_t start = cursor.offset;
    const Result<NumberScan> scan = scan_json_number(cursor.input, start);
    if (!scan) return fail(scan.error());
    const std::string_view token = cursor.input.substr(start, scan->end - start);
    // The cursor passes the token before the -0 and spelling checks, so a refused token leaves it
    // advanced.
    cursor.offset = scan->end;
    if (scan->is_integer) {
        // Integers of any length are kept as text and never converted.
        if (token == "-0") return fail("-0 is not the Python canonical integer spelling");
        return json_number_text(std::string(token));
    }
    // Converting first lets the rules judge the value the token denotes: 0e+10 is refused as zero
    // in exponent notation, 1e+400 as non-finite.
    if (Result<void> spelling = check_python_canonical_float(token, json_number_to_f64(token)); !spelling) {
        return fail(std::move(spelling.error()));
    }
    return json_number_text(std::string(token));
}

// The whole text must scan as one token. The spelling rules are not applied, so 1E5 or 1.50 still
// convert.
std::optional<double> json_number_text_to_f64(std::string_view text) {
    const Result<NumberScan> scan = scan_json_number(text, 0);
    if (!scan || scan->end != text.size()) return std::nullopt;
    return json_number_to_f64(text);
}
