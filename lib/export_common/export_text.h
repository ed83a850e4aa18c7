#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

// Message helpers of the stand-alone exporters (fendrel, pelmor). They link nothing of the
// library but its header-only pieces (base/result.h, base/utf8.h and the like), so the
// helpers whose library versions live in .cpp files are written again here, each under the
// name of the library function it stands for.
namespace export_common {

// The quoted form as the exporters write it: between double quotes, a backslash before "
// and \, the escapes \n \r \t \0, \u{hex} for the other control characters (C0, DEL, C1);
// bytes that are not UTF-8 show as U+FFFD. The library's `quoted` escapes more (format
// characters, separators, private use); the exporters' messages keep this form.
std::string quoted(std::string_view text);

// A path or word as a refusal echoes it: as given, or, when it holds a character that the
// quoted form escapes other than `"` and `\` (a line feed, a tab, any other control
// character), the whole text in the quoted form, so that one refusal is always one line.
std::string display_word(std::string_view text);

// The system's description of an error number followed by " (os error N)", as the
// library's os_error_text.
std::string os_error_text(int error_number);

// An unsigned decimal: an optional "+" then ASCII digits, read left to right. Fails with
// "cannot parse integer from empty string", "invalid digit found in string" or "number
// too large to fit in target type", whichever the scan meets first. (The library's
// parse_u64_arg reads the same grammar but refuses in its own words.)
Result<std::uint64_t> parse_u64_text(std::string_view text);

}  // namespace export_common
