#include "export_common/export_text.h"

#include <array>
#include <charconv>
#include <system_error>

std::optional<Utf8Char> decode_utf8_char(std::string_view text, std::size_t at, std::size_t& invalid_nbytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) return Utf8Char{first, 1};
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
    invalid_nbytes = 1;
    if (width == 0) return std::nullopt;
    char32_t code_point = first & (0x7f >> width);
    for (std::size_t k = 1; k < width; ++k) {
        invalid_nbytes = k;
        if (at + k >= text.size()) return std::nullopt;
        const std::uint8_t b = byte(at + k);
        if (b < (k == 1 ? second_lo : 0x80) || b > (k == 1 ? second_hi : 0xbf)) return std::nullopt;
        code_point = (code_point << 6) | (b & 0x3f);
    }
    return Utf8Char{code_point, width};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t at = 0;
    std::size_t invalid_nbytes = 0;
    while (at < text.size()) {
        const std::optional<Utf8Char> c = decode_utf8_char(text, at, invalid_nbytes);
        if (!c) return false;
        at += c->nbytes;
    }
    return true;
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

bool is_control_char(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp < 0xa0); }

namespace {

// Length of the white space run at the start of the text.
std::size_t leading_white_space_nbytes(std::string_view text) {
    std::size_t at = 0;
    std::size_t invalid_nbytes = 0;
    while (at < text.size()) {
        const std::optional<Utf8Char> c = decode_utf8_char(text, at, invalid_nbytes);
        if (!c || !is_unicode_white_space(c->code_point)) break;
        at += c->nbytes;
    }
    return at;
}

// Start of the white space run at the end of the text: walks back over whole
// characters (continuation bytes are 10xxxxxx).
std::size_t trailing_white_space_start(std::string_view text, std::size_t from) {
    std::size_t end = text.size();
    while (end > from) {
        std::size_t start = end - 1;
        while (start > from && (static_cast<std::uint8_t>(text[start]) & 0xc0) == 0x80)
            --start;
        std::size_t invalid_nbytes = 0;
        const std::optional<Utf8Char> c = decode_utf8_char(text, start, invalid_nbytes);
        if (!c || start + c->nbytes != end || !is_unicode_white_space(c->code_point)) break;
        end = start;
    }
    return end;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    const std::size_t start = leading_white_space_nbytes(text);
    const std::size_t end = trailing_white_space_start(text, start);
    return text.substr(start, end - start);
}

std::string quoted_form(std::string_view text) {
    std::string out("\"");
    std::size_t at = 0;
    std::size_t invalid_nbytes = 0;
    while (at < text.size()) {
        const std::optional<Utf8Char> c = decode_utf8_char(text, at, invalid_nbytes);
        if (!c) {
            out.append("\xef\xbf\xbd");
            at += invalid_nbytes;
            continue;
        }
        const char32_t cp = c->code_point;
        if (cp == '"' || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\n' || cp == '\r' || cp == '\t' || cp == 0) {
            out.append(cp == '\n' ? "\\n" : cp == '\r' ? "\\r" : cp == '\t' ? "\\t" : "\\0");
        } else if (is_control_char(cp)) {
            std::array<char, 8> hex{};
            const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(cp), 16).ptr;
            out.append("\\u{").append(hex.data(), end).push_back('}');
        } else {
            out.append(text.substr(at, c->nbytes));
        }
        at += c->nbytes;
    }
    out.push_back('"');
    return out;
}

std::string export_common::display_word(std::string_view text) {
    std::size_t at = 0;
    std::size_t invalid_nbytes = 0;
    while (at < text.size()) {
        const std::optional<Utf8Char> c = decode_utf8_char(text, at, invalid_nbytes);
        if (!c) {
            at += invalid_nbytes;
            continue;
        }
        if (is_control_char(c->code_point)) return quoted_form(text);
        at += c->nbytes;
    }
    return std::string(text);
}

std::string os_error_message(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Result<std::uint64_t> parse_u64_text(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
            return fail("number too large to fit in target type");
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}
