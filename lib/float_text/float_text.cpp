#include "float_text/float_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

// to_chars in scientific form gives the shortest round-trip digits (and, among equally
// short candidates, the one nearest the value); only the exponent has to be expanded.
template <class Float>
std::string format_positional(Float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> buffer{};
    const std::to_chars_result written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    const std::string_view text(buffer.data(), written.ptr);

    std::string out;
    std::size_t at = 0;
    if (text[at] == '-') {
        out.push_back('-');
        ++at;
    }
    const std::size_t exponent_at = text.find('e');
    std::string digits;
    for (std::size_t i = at; i < exponent_at; ++i) {
        if (text[i] != '.') digits.push_back(text[i]);
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The value is d.ddd x 10^exponent, so the point falls after exponent + 1 digits.
    const long exponent = std::strtol(text.data() + exponent_at + 1, nullptr, 10);
    const long point_after = exponent + 1;
    const long digit_count = static_cast<long>(digits.size());
    if (point_after >= digit_count) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point_after - digit_count), '0');
    } else if (point_after <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point_after), '0');
        out.append(digits);
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point_after));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point_after));
    }
    return out;
}

}  // namespace

std::string format_f32_positional(float value) { return format_positional(value); }

std::string format_f64_positional(double value) { return format_positional(value); }
