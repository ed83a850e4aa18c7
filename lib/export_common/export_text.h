#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "export_common/export_result.h"

// Text helpers of the stand-alone exporters (fendrel, pelmor); they link nothing else of
// the suite, so these mirror the shared message forms.

// Decodes one UTF-8 sequence at `at`; nullopt where the bytes are not UTF-8. `nbytes`
// is then the length of the maximal invalid subpart (at least 1).
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t nbytes = 0;
};
std::optional<Utf8Char> decode_utf8_char(std::string_view text, std::size_t at, std::size_t& invalid_nbytes);
bool is_valid_utf8(std::string_view text);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);
// General category Cc: C0, DEL and C1.
bool is_control_char(char32_t code_point);
// The text without leading and trailing Unicode white space (valid UTF-8 expected).
std::string_view trim_white_space(std::string_view text);

// The quoted form: between double quotes, a backslash before " and \, the escapes
// \n \r \t \0, \u{hex} for other control characters; bytes that are not UTF-8 show as
// U+FFFD.
std::string quoted_form(std::string_view text);

namespace export_common {
// A path or word as a refusal echoes it: as given, or, when it holds a character that the
// quoted form escapes other than `"` and `\` (a line feed, a tab, any other control
// character), the whole text in the quoted form, so that one refusal is always one line.
std::string display_word(std::string_view text);
}  // namespace export_common

// The system's description of an error number followed by " (os error N)".
std::string os_error_message(int error_number);

// An unsigned decimal: an optional "+" then ASCII digits, read left to right. Fails with
// "cannot parse integer from empty string", "invalid digit found in string" or "number
// too large to fit in target type", whichever the scan meets first.
Result<std::uint64_t> parse_u64_text(std::string_view text);
