#include <cstdlib>
#include <string>

#include "float_text/float_text.h"

namespace {

bool is_word_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_word[i]) return false;
    }
    return true;
}

std::size_t digit_run(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    return end - at;
}

// Digits with an optional fraction (or a point and digits), then an optional exponent.
bool is_unsigned_decimal(std::string_view body) {
    std::size_t at = digit_run(body, 0);
    const std::size_t whole_digits = at;
    std::size_t fraction_digits = 0;
    if (at < body.size() && body[at] == '.') {
        fraction_digits = digit_run(body, at + 1);
        at += 1 + fraction_digits;
    }
    if (whole_digits + fraction_digits == 0) return false;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
        ++at;
        if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
        const std::size_t exponent_digits = digit_run(body, at);
        if (exponent_digits == 0) return false;
        at += exponent_digits;
    }
    return at == body.size();
}

}  // namespace

std::optional<double> parse_decimal_f64(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    const bool is_word = is_word_ignoring_case(body, "inf") || is_word_ignoring_case(body, "infinity") ||
                         is_word_ignoring_case(body, "nan");
    if (!is_word && !is_unsigned_decimal(body)) return std::nullopt;
    // The grammar is settled above; strtod only converts. The programs never change the C
    // locale, so the point is '.', and strtod rounds correctly, giving infinity or zero
    // beyond the binary64 range.
    return std::strtod(std::string(text).c_str(), nullptr);
}
