/*
 * Exporters' own copies of the library's message helpers: quoting text, echoing a word on one
 * line, naming an error number and parsing an unsigned decimal. quoted walks the text by code
 * point through for_each_code_point_lossy, and display_word runs the same control test to decide
 * whether to quote at all.
 */
#include "export_common/export_text.h"

#include <array>
#include <charconv>
#include <system_error>

#include "base/utf8.h"

namespace export_common {

std::string quoted(std::string_view text) {
    std::string out("\"");
    // Invalid bytes arrive as U+FFFD with that character's own UTF-8 bytes, so the last branch
    // writes the replacement rather than the raw bytes.
    for_each_code_point_lossy(text, [&out](char32_t cp, std::string_view bytes) {
        if (cp == '"' || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\n' || cp == '\r' || cp == '\t' || cp == 0) {
            out.append(cp == '\n' ? "\\n" : cp == '\r' ? "\\r" : cp == '\t' ? "\\t" : "\\0");
        } else if (is_control_code_point(cp)) {
            std::array<char, 8> hex{};
            const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(cp), 16).ptr;
            out.append("\\u{").append(hex.data(), end).push_back('}');
        } else {
            out.append(bytes);
        }
    });
    out.push_back('"');
    return out;
}

std::string display_word(std::string_view text) {
    bool breaks_the_line = false;
    for_each_code_point_lossy(text, [&](char32_t cp, std::string_view) {
        if (is_control_code_point(cp)) breaks_the_line = true;
    });
    return breaks_the_line ? quoted(text) : std::string(text);
}

std::string os_error_text(int error_number) {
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
        // The test runs before multiplying, so nothing wraps. With value 1844674407370955161,
        // digit 6 fails because (UINT64_MAX - 6) / 10 is 1844674407370955160, while digit 5 passes
        // and gives exactly UINT64_MAX.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) {
            return fail("number too large to fit in target type");
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace export_common
