/*
 * Reads the scalar literals of a CM1 namelist. Cursor-based scanners pull identifiers, the end
 * keyword and raw value tokens from the comment-stripped text, and parse_typed_value turns a
 * trimmed token into the NamelistValue alternative chosen by the declared field type. Integers are
 * read exactly into 64 bits, logicals by their first letter and strings with doubled quotes
 * collapsed. REALs are first normalized from Fortran spellings ("d" exponents, exponents without a
 * letter) and then rounded once from decimal to binary32 or binary64. Failures return as Result
 * errors, most naming either a byte offset or the group.field being read.
 */
#include "cm1_namelist/namelist_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

// ASCII-only tests with no locale involved; bytes at or above 128 fall in no class, and lower
// leaves them unchanged.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_byte(char c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_namelist_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the digit run starting at `at`; zero when `at` is at or past the end.
std::size_t count_digits(std::string_view text, std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && is_digit(text[at + n]))
        ++n;
    return n;
}

// The decimal exponent of the leading non-zero digit of a text in the REAL grammar. Used
// only to tell overflow from underflow, so the written exponent saturates.
long long decimal_magnitude_exponent(std::string_view text) {
    const std::size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    // The decimal exponent of the digit being looked at, relative to the point.
    long long position = static_cast<long long>(count_digits(text, at)) - 1;
    // leading keeps this sentinel while only zeros have been seen.
    constexpr long long no_digit = std::numeric_limits<long long>::min();
    long long leading = no_digit;
    // For "0.0012e5" position starts at 0 for the one integer digit and drops by one per digit, so
    // the first non-zero digit "1" is met at -3; adding the exponent 5 gives 2.
    for (std::size_t i = at; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') continue;
        if (text[i] != '0' && leading == no_digit) leading = position;
        --position;
    }
    // Every digit is zero, so the value is zero; a negative result makes the caller treat it as
    // underflow.
    if (leading == no_digit) return -1;
    const std::size_t e_at = text.find_first_of("eE");
    long long exponent = 0;
    if (e_at != std::string_view::npos) {
        // text[i] is in bounds: the only caller has already checked the grammar, which needs a
        // digit after e or E.
        std::size_t i = e_at + 1;
        const bool negative = text[i] == '-';
        if (text[i] == '+' || text[i] == '-') ++i;
        for (; i < text.size(); ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1LL << 40);
        if (negative) exponent = -exponent;
    }
    return leading + exponent;
}

// An optional sign; digits with an optional point and optional digits, or a point and at
// least one digit; then optionally e or E, an optional sign and at least one digit.
bool is_real_grammar(std::string_view text) {
    // "1.5e-3" passes; ".e5" fails because neither side of the point has digits, "1e" fails for
    // lack of exponent digits, and "1.5.3" stops at the second point so `at` falls short of the
    // end.
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t int_digits = count_digits(text, at);
    at += int_digits;
    std::size_t frac_digits = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        frac_digits = count_digits(text, at);
        at += frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t exp_digits = count_digits(text, at);
        if (exp_digits == 0) return false;
        at += exp_digits;
    }
    return at == text.size();
}

// from_chars rounds once, straight from the decimal text to the target format; it takes no
// leading "+", so the sign is applied here, which is exact.
template <class Float>
std::optional<Float> read_decimal(std::string_view text) {
    if (!is_real_grammar(text)) return std::nullopt;
    // text is non-empty here, since the grammar needs at least one digit.
    const bool negative = text[0] == '-';
    const std::string_view unsigned_text = text.substr(text[0] == '+' || text[0] == '-' ? 1 : 0);
    Float value = 0;
    const std::from_chars_result read =
        std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
    // For "1e39" read as binary32 the magnitude is 39, so the value becomes infinity and
    // parse_real_value refuses it; "1d-400" as binary64 has magnitude -400 and becomes zero. The
    // sign is applied afterwards, so "-1e-60" yields negative zero.
    if (read.ec == std::errc::result_out_of_range) {
        // Out of range is either side; the two are hundreds of decades apart.
        value = decimal_magnitude_exponent(text) >= 0 ? std::numeric_limits<Float>::infinity() : Float(0);
    } else if (read.ec != std::errc() || read.ptr != unsigned_text.data() + unsigned_text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// `at` is the cursor's zero-based offset into the comment-stripped text.
std::string position_refusal(std::size_t at, std::string_view what) {
    return "CM1 NAMELIST byte " + std::to_string(at) + ": expected " + std::string(what);
}

// name is the group.field, so the message reads like "CM1 NAMELIST param0.nx has an empty value".
std::string value_refusal(std::string_view name, std::string_view what) {
    return "CM1 NAMELIST " + std::string(name) + " " + std::string(what);
}

}  // namespace

// Casts the index directly, so reordering either the variant alternatives or the enumerators would
// change the type reported for every value.
NamelistFieldType namelist_value_type(const NamelistValue& value) {
    return static_cast<NamelistFieldType>(value.index());
}

std::string_view trim_namelist_space(std::string_view text) {
    while (!text.empty() && is_namelist_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_namelist_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The first byte must be a letter, else the refusal names the current offset and `what`; at end of
// text that offset is the text size. The scan leaves the cursor on the first non-identifier byte,
// such as the blank after "PaRaM1_x9".
Result<std::string> scan_identifier(NamelistCursor& cursor, std::string_view what) {
    if (cursor.at_end() || !is_letter(cursor.byte())) return fail(position_refusal(cursor.at, what));
    std::string name;
    while (!cursor.at_end() && is_identifier_byte(cursor.byte())) {
        name.push_back(lower(cursor.byte()));
        ++cursor.at;
    }
    return name;
}

// The min keeps substr from throwing when the cursor is past the end. "ending" and "end_x" fail
// because their fourth byte is an identifier byte.
bool is_end_keyword(const NamelistCursor& cursor) {
    const std::string_view rest = cursor.text.substr(std::min(cursor.at, cursor.text.size()));
    if (rest.size() < 3) return false;
    if (lower(rest[0]) != 'e' || lower(rest[1]) != 'n' || lower(rest[2]) != 'd') return false;
    return rest.size() == 3 || !is_identifier_byte(rest[3]);
}

// Leaves the cursor on the separator for the caller to consume. Inside a quote every byte is taken
// until the same mark returns; a doubled quote as in it''s just closes and reopens, so it needs no
// special case.
Result<std::string> scan_value_token(NamelistCursor& cursor) {
    const std::size_t start = cursor.at;
    char open_quote = 0;
    for (; !cursor.at_end(); ++cursor.at) {
        const char c = cursor.byte();
        if (open_quote != 0) {
            if (c == open_quote) open_quote = 0;
            continue;
        }
        // Digits, letters and non-ASCII bytes are all at or above '0', while every separator and
        // both quote marks lie below it, so such bytes are taken with no further checks.
        if (static_cast<unsigned char>(c) >= '0') continue;
        if (c == '"' || c == '\'') {
            open_quote = c;
            continue;
        }
        // Other bytes below '0', such as '&', '.', '+', '-' and '*', stay in the token, so "&end"
        // is one token and "3*10" reaches the type check whole.
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',' || c == '/') break;
    }
    // A quote still open at the end refuses the whole namelist; in "it's" the apostrophe opens a
    // quote that never closes.
    if (open_quote != 0) return fail("CM1 NAMELIST contains an unterminated string");
    const std::string_view taken = cursor.text.substr(start, cursor.at - start);
    // Non-ASCII bytes passed the fast path above, so they are refused here, quoted or not.
    for (const char c : taken) {
        if (static_cast<unsigned char>(c) >= 128) return fail("CM1 NAMELIST value is not ASCII");
    }
    return std::string(trim_namelist_space(taken));
}

// Only a sign, or anything but digits after it, is not an integer, so "1e3", "3*1" and "+" fail;
// leading zeros are fine, "007" reads 7.
DecimalIntegerStatus read_decimal_i64(std::string_view text, std::int64_t& value) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) at = 1;
    if (at == text.size() || count_digits(text, at) != text.size() - at) return DecimalIntegerStatus::not_integer;
    // Accumulated on the negative side, whose range is one wider, so the minimum reads.
    std::int64_t sum = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; at < text.size(); ++at) {
        const int digit = text[at] - '0';
        // Tested before multiplying, so sum*10 - digit never goes below the minimum.
        // "9223372036854775808" sums to exactly the minimum, which the positive branch below
        // refuses.
        if (sum < lowest / 10 || sum * 10 < lowest + digit) return DecimalIntegerStatus::out_of_range;
        sum = sum * 10 - digit;
    }
    if (!negative) {
        if (sum == lowest) return DecimalIntegerStatus::out_of_range;
        sum = -sum;
    }
    value = sum;
    return DecimalIntegerStatus::ok;
}

std::optional<float> read_decimal_binary32(std::string_view text) { return read_decimal<float>(text); }
std::optional<double> read_decimal_binary64(std::string_view text) { return read_decimal<double>(text); }

// An optional leading '.', then 't' or 'f' in either case decides; the rest may be any letters and
// dots, so ".FALSE.", "true", "t." and "fault" all read, but ".t1" and ".." do not.
std::optional<bool> parse_fortran_logical(std::string_view token) {
    if (!token.empty() && token[0] == '.') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    const char decider = lower(token[0]);
    if (decider != 't' && decider != 'f') return std::nullopt;
    for (const char c : token.substr(1)) {
        if (!is_letter(c) && c != '.') return std::nullopt;
    }
    return decider == 't';
}

// Kind suffixes such as "1.0_8" and embedded blanks are refused first; then every d or D becomes
// e, so "1D0" reads as "1e0".
Result<std::string> normalize_real_literal(std::string_view token, std::string_view name) {
    if (token.find_first_of("_\t\n\f\r ") != std::string_view::npos) {
        return fail(value_refusal(name, "must be one scalar REAL literal without a kind suffix"));
    }
    std::string text(token);
    for (char& c : text) {
        if (c == 'd' || c == 'D') c = 'e';
    }
    // With no exponent letter, a sign after the first byte may begin an exponent: if the part
    // before it is digits with at most one point and the part after is all digits, an 'e' is
    // inserted. "1.5-3" becomes "1.5e-3"; in "--1" the body before the last sign has no digit, so
    // the text stays and the grammar check refuses it.
    if (text.find_first_of("eE") == std::string::npos) {
        const std::size_t sign_at = text.find_last_of("+-");
        if (sign_at != std::string::npos && sign_at >= 1) {
            const std::string_view before = std::string_view(text).substr(0, sign_at);
            const std::string_view after = std::string_view(text).substr(sign_at + 1);
            const std::string_view body = before.substr(before[0] == '+' || before[0] == '-' ? 1 : 0);
            std::size_t digits = 0, dots = 0;
            for (const char c : body) {
                digits += is_digit(c) ? 1 : 0;
                dots += c == '.' ? 1 : 0;
            }
            const bool body_ok = digits + dots == body.size() && dots <= 1 && digits >= 1;
            const bool after_ok = !after.empty() && count_digits(after, 0) == after.size();
            if (body_ok && after_ok) text.insert(sign_at, 1, 'e');
        }
    }
    // Text with no digit at all, such as "." or "inf", is refused here with its own message,
    // before the grammar check.
    if (text.find_first_of("0123456789") == std::string::npos)
        return fail(value_refusal(name, "REAL literal lacks digits"));
    return text;
}

// Needs at least two bytes and the same quote mark at both ends. Inside, a doubled opening mark
// gives one mark and a lone one is kept, so "'a'b''" decodes to a'b'; the other mark needs no
// doubling.
Result<std::string> parse_quoted_string(std::string_view token, std::string_view name) {
    if (token.size() < 2 || (token.front() != '"' && token.front() != '\'') || token.back() != token.front()) {
        return fail(value_refusal(name, "must be one quoted scalar string"));
    }
    const char quote = token.front();
    const std::string_view content = token.substr(1, token.size() - 2);
    std::string decoded;
    decoded.reserve(content.size());
    for (std::size_t i = 0; i < content.size(); ++i) {
        decoded.push_back(content[i]);
        if (content[i] == quote && i + 1 < content.size() && content[i + 1] == quote) ++i;
    }
    return decoded;
}

namespace {

Result<NamelistValue> parse_integer_value(std::string_view token, std::string_view name) {
    std::int64_t value = 0;
    switch (read_decimal_i64(token, value)) {
        case DecimalIntegerStatus::ok:
            // Constructing from std::int64_t selects the integer alternative, matching
            // NamelistFieldType::integer.
            return NamelistValue(value);
        case DecimalIntegerStatus::not_integer:
            return fail(value_refusal(name, "must be a scalar decimal integer"));
        case DecimalIntegerStatus::out_of_range:
            break;
    }
    return fail(value_refusal(name, "exceeds signed 64-bit range"));
}

// Normalizes, rounds once, then refuses a non-finite result, which is how an overflow (infinity
// from read_decimal) is reported; not_literal and not_finite carry each type's wording.
template <class Float>
Result<NamelistValue> parse_real_value(std::string_view token, std::string_view name, std::string_view not_literal,
                                       std::string_view not_finite) {
    const Result<std::string> normalized = normalize_real_literal(token, name);
    if (!normalized) return fail(normalized.error());
    const std::optional<Float> value = read_decimal<Float>(*normalized);
    if (!value) return fail(value_refusal(name, not_literal));
    if (!std::isfinite(*value)) return fail(value_refusal(name, not_finite));
    return NamelistValue(*value);
}

}  // namespace

// A blank-only token is refused as empty for every type before the type is looked at; each type
// then goes to its own reader, and the final line runs only for a type value outside the
// enumerators.
Result<NamelistValue> parse_typed_value(NamelistFieldType type, std::string_view token, std::string_view name) {
    token = trim_namelist_space(token);
    if (token.empty()) return fail(value_refusal(name, "has an empty value"));
    switch (type) {
        case NamelistFieldType::integer:
            return parse_integer_value(token, name);
        case NamelistFieldType::logical: {
            const std::optional<bool> value = parse_fortran_logical(token);
            if (!value) return fail(value_refusal(name, "must be a Fortran logical (.true., .false., T or F)"));
            return NamelistValue(*value);
        }
        case NamelistFieldType::real32:
            return parse_real_value<float>(token, name, "is not a default REAL literal",
                                           "must round to finite binary32");
        case NamelistFieldType::real64:
            return parse_real_value<double>(token, name, "is not a DOUBLE PRECISION literal",
                                            "must be finite binary64");
        case NamelistFieldType::string: {
            Result<std::string> text = parse_quoted_string(token, name);
            if (!text) return fail(text.error());
            return NamelistValue(std::move(*text));
        }
    }
    return fail(value_refusal(name, "has an unknown declared type"));
}
