/*
 * Builds the shared pieces of message text: quoted and displayed words, bracketed name lists and
 * sets, shapes, decimal doubles, hexadecimal bit patterns, error texts and SHA-256 checks. quoted
 * and display_word both walk the text by code point through for_each_code_point_lossy and share
 * one printability test, so a word display_word leaves bare is one that quoted would not have
 * escaped except for `"` and `\`. The list, set and debug displays all go through bracketed, which
 * quotes each name. The error helpers nest: io_failure wraps os_error_text in io_error_text.
 */
#include "base/messages.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/utf8.h"

namespace {

// Lower-case on purpose: every hexadecimal text built here uses lower-case digits.
constexpr char hex_digits[] = "0123456789abcdef";

// Writes exactly `digits` nibbles, most significant first, keeping leading zeros: digits 8 and
// value 0x1a give shifts 28 down to 0 and the text "0000001a". Bits above digits*4 are dropped.
void append_hex(std::string& out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex_digits[(value >> shift) & 0xf]);
}

// Control characters (C0, DEL, C1) and the non-characters and separators that would
// make a one-line message ambiguous are written as escapes.
bool is_printable_code_point(char32_t cp) {
    // C0 controls below 0x20, DEL at 0x7f and the C1 controls 0x80 to 0x9f.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
    if (cp == 0xad) return false;
    // U+2028 and U+2029 would read as line breaks in an editor.
    if (cp >= 0x2028 && cp <= 0x2029) return false;
    if (cp >= 0x200b && cp <= 0x200f) return false;
    if (cp >= 0x202a && cp <= 0x202e) return false;
    if (cp >= 0x2060 && cp <= 0x206f) return false;
    if (cp == 0xfeff) return false;
    // Matches the last two code points of every plane (U+FFFE, U+FFFF, U+1FFFE and so on), since
    // the low 16 bits are then FFFE or FFFF.
    if ((cp & 0xfffe) == 0xfffe) return false;
    // Only the private-use range of the Basic Multilingual Plane is escaped here.
    if (cp >= 0xe000 && cp <= 0xf8ff) return false;
    return true;
}

// Joins the quoted names between `open` and `close`; no names gives just the two brackets, as in
// "[]".
template <class Names>
std::string bracketed(const Names& names, char open, char close) {
    std::string out(1, open);
    bool first = true;
    for (const auto& name : names) {
        if (!first) out.append(", ");
        first = false;
        out.append(quoted(name));
    }
    out.push_back(close);
    return out;
}

}  // namespace

// The reserve covers only the two quotes and unescaped text; escapes grow the string further.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // U+FFFD is printable under the test below, so a byte that is not UTF-8 is shown as the bytes
    // handed for it: the test case "\xff" comes out as EF BF BD.
    for_each_code_point_lossy(text, [&out](char32_t cp, std::string_view bytes) {
        switch (cp) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\t': out.append("\\t"); return;
        case '\r': out.append("\\r"); return;
        case '\n': out.append("\\n"); return;
        case 0: out.append("\\0"); return;
        default: break;
        }
        if (is_printable_code_point(cp)) {
            out.append(bytes);
            return;
        }
        out.append("\\u{");
        std::array<char, 8> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint32_t>(cp), 16).ptr;
        out.append(digits.data(), end);
        out.push_back('}');
    });
    out.push_back('"');
    return out;
}

// Only a non-printable code point switches to the quoted form. `"` and `\` are printable, and so
// is the U+FFFD that stands for bytes that are not UTF-8, so "a\xff" comes back with its original
// bytes, not with U+FFFD.
std::string display_word(std::string_view text) {
    bool is_plain = true;
    for_each_code_point_lossy(text, [&is_plain](char32_t cp, std::string_view) {
        if (!is_printable_code_point(cp)) is_plain = false;
    });
    return is_plain ? std::string(text) : quoted(text);
}

std::string debug_fmt_str_list(std::span<const std::string_view> names) { return bracketed(names, '[', ']'); }
std::string debug_fmt_str_list(std::span<const std::string> names) { return bracketed(names, '[', ']'); }

std::string list_display(std::vector<std::string_view> names) {
    // Comparison is byte-wise, as std::string_view's; equal views print the same, so stability
    // does not change the text.
    std::stable_sort(names.begin(), names.end());
    return bracketed(names, '[', ']');
}

std::string set_display(std::vector<std::string_view> names) {
    std::sort(names.begin(), names.end());
    // std::unique drops only adjacent repeats, which is why the sort must come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return bracketed(names, '{', '}');
}

// Worked trace for 123.456: scientific text "1.23456e+02", digits "123456", exponent 2, point 3,
// giving "123.456". For 1e15: "1e+15", digits "1", point 16, giving "1" plus 15 zeros plus ".0".
std::string f64_message_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest round-trip digits come from to_chars in scientific form: "d.ddde±XX".
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
    const std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    // Scientific form always holds an 'e', so e_at is a valid index.
    const std::size_t e_at = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (const char c : sci.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // std::from_chars takes a leading '-' but not '+', so a '+' is skipped; "02" parses as 2.
    std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    std::string out = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    // Exponent form without plus sign or padding: 0.00009999 gives "9.999e-5", 1e16 gives "1e16".
    if (magnitude != 0.0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
        out.push_back(digits[0]);
        if (digits.size() > 1) out.append(".").append(digits.substr(1));
        out.append("e").append(std::to_string(exponent));
        return out;
    }
    // Zero keeps its sign: -0.0 formats as "-0e+00", so `out` already holds "-".
    if (magnitude == 0.0) return out + "0.0";
    const int point = exponent + 1;  // digits before the decimal point
    // Below one: 0.0001 is "1e-04", point -3, giving "0." then three zeros then "1".
    if (point <= 0) {
        out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
        return out;
    }
    // Whole numbers: the digits are padded with zeros up to the point, then ".0" is added.
    if (static_cast<std::size_t>(point) >= digits.size()) {
        out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0').append(".0");
        return out;
    }
    out.append(digits.substr(0, static_cast<std::size_t>(point))).append(".").append(digits.substr(static_cast<std::size_t>(point)));
    return out;
}

std::string f32_bits_text(std::uint32_t bits) {
    std::string out;
    append_hex(out, bits, 8);
    return out;
}

// An empty shape gives "[]".
std::string shape_display(std::span<const std::uint64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::string f64_bits_text(std::uint64_t bits) {
    std::string out;
    append_hex(out, bits, 16);
    return out;
}

std::string path_display(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for_each_code_point_lossy(path, [&out](char32_t, std::string_view bytes) { out.append(bytes); });
    return out;
}

std::string os_error_text(int error_number) {
    // std::generic_category gives the C library's strerror text for the number.
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string io_error_text(std::string_view message) {
    std::string out("I/O error: ");
    out.append(message);
    return out;
}

// For ENOENT this reads "I/O error: No such file or directory (os error 2)", as the test expects.
std::unexpected<std::string> io_failure(int error_number) {
    return std::unexpected(io_error_text(os_error_text(error_number)));
}

// Upper-case hexadecimal digits are refused; the length check comes first.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// hex_digest breaks out of the switch to the last return, which is also where a value outside the
// four enumerators ends up.
Result<void> check_sha256_text(std::string_view label, std::string_view text, Sha256Wording wording) {
    if (is_sha256_hex(text)) return {};
    std::string message(label);
    switch (wording) {
        case Sha256Wording::plain:
            return fail(message + " must be 64 lower-case hexadecimal characters");
        case Sha256Wording::exactly:
            return fail(message + " must be exactly 64 lower-case hexadecimal characters");
        case Sha256Wording::exactly_unhyphenated:
            return fail(message + " must be exactly 64 lowercase hexadecimal characters");
        case Sha256Wording::hex_digest:
            break;
    }
    return fail(message + " must be a lower-case 64-digit SHA-256 hex digest");
}
