#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Where a byte string stops being UTF-8. `invalid_nbytes` is the length (1 to 3) of the
// maximal invalid subpart at `valid_up_to`, or 0 when the input ends inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::size_t invalid_nbytes = 0;
};

// Decodes one sequence at `at`. Returns the code point and its byte length, or nullopt
// with `error` filled as the maximal-subpart rule of the Unicode standard says.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t nbytes = 0;
};

inline std::optional<Utf8Step> decode_utf8_at(std::string_view text, std::size_t at, Utf8Error& error) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) return Utf8Step{first, 1};
    std::size_t width = 0;
    std::uint8_t second_lo = 0x80, second_hi = 0xbf;
    if (first >= 0xc2 && first <= 0xdf) {
        width = 2;
    } else if (first >= 0xe0 && first <= 0xef) {
        width = 3;
        if (first == 0xe0) second_lo = 0xa0;
        if (first == 0xed) second_hi = 0x9f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        width = 4;
        if (first == 0xf0) second_lo = 0x90;
        if (first == 0xf4) second_hi = 0x8f;
    }
    error.valid_up_to = at;
    if (width == 0) {
        error.invalid_nbytes = 1;
        return std::nullopt;
    }
    char32_t cp = first & (0x7f >> width);
    for (std::size_t k = 1; k < width; ++k) {
        if (at + k >= text.size()) {
            error.invalid_nbytes = 0;
            return std::nullopt;
        }
        const std::uint8_t b = byte(at + k);
        const std::uint8_t lo = k == 1 ? second_lo : 0x80;
        const std::uint8_t hi = k == 1 ? second_hi : 0xbf;
        if (b < lo || b > hi) {
            error.invalid_nbytes = k;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3f);
    }
    return Utf8Step{cp, width};
}

inline std::optional<Utf8Error> validate_utf8(std::string_view text) {
    Utf8Error error;
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<std::uint8_t>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::optional<Utf8Step> step = decode_utf8_at(text, at, error);
        if (!step) return error;
        at += step->nbytes;
    }
    return std::nullopt;
}

// Calls fn(code_point, bytes) for every character; each maximal invalid subpart (or an
// incomplete tail) is reported once as U+FFFD with the replacement character's bytes.
template <class Fn>
void for_each_code_point_lossy(std::string_view text, Fn&& fn) {
    static constexpr std::string_view replacement = "\xef\xbf\xbd";
    Utf8Error error;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::optional<Utf8Step> step = decode_utf8_at(text, at, error);
        if (step) {
            fn(step->code_point, text.substr(at, step->nbytes));
            at += step->nbytes;
            continue;
        }
        fn(char32_t{0xfffd}, replacement);
        at += error.invalid_nbytes == 0 ? text.size() - at : error.invalid_nbytes;
    }
}

// The Unicode White_Space property: what "split at white space" means in the suite's
// text formats.
constexpr bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

// General category Cc: C0, DEL and C1.
constexpr bool is_control_code_point(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

// The text without the Unicode white space at either end; the text is valid UTF-8.
inline std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t first = text.size(), last = 0;
    Utf8Error ignored;
    for (std::size_t at = 0; at < text.size();) {
        const std::optional<Utf8Step> step = decode_utf8_at(text, at, ignored);
        const std::size_t nbytes = step ? step->nbytes : 1;
        if (!step || !is_unicode_white_space(step->code_point)) {
            if (first == text.size()) first = at;
            last = at + nbytes;
        }
        at += nbytes;
    }
    return first == text.size() ? std::string_view() : text.substr(first, last - first);
}
