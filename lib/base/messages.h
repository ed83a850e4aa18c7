#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Message building blocks shared by every tool, so the same thing reads the same way
// in every refusal.

// The quoted form: the text between double quotes; a double quote or backslash gets a
// backslash, tab, CR, LF and NUL read \t \r \n \0, any other non-printable character
// reads \u{hex}; printable characters, non-ASCII ones included, stand as they are.
// Bytes that are not UTF-8 show as U+FFFD.
std::string quoted(std::string_view text);

// A path or word as a refusal echoes it: as given, or, when it holds a character that the
// quoted form escapes other than `"` and `\` (a line feed, a tab, any other control or
// non-printable character), the whole text in the quoted form, so that one refusal is
// always one line. Bytes that are not UTF-8 alone do not make it quoted.
std::string display_word(std::string_view text);

// Names in brackets, each quoted, in the order given, separated by ", ".
std::string debug_fmt_str_list(std::span<const std::string_view> names);
std::string debug_fmt_str_list(std::span<const std::string> names);

// The list display: the names sorted by bytes, in brackets. Duplicates are kept.
std::string list_display(std::vector<std::string_view> names);
// The set display: the distinct names sorted by bytes, in braces.
std::string set_display(std::vector<std::string_view> names);

// Extents slowest first, in brackets, separated by ", ": [40, 120, 120].
std::string shape_display(std::span<const std::uint64_t> shape);

// A binary64 value in its shortest round-trip decimal form with at least one digit
// after the point; exponent form without a plus sign at magnitudes of 1e16 or more or
// below 1e-4 (zero excepted); NaN, inf and -inf.
std::string f64_message_text(double value);

// A float32 word by its bit pattern: eight lower-case hexadecimal digits.
std::string f32_bits_text(std::uint32_t bits);

// A binary64 bit pattern as the 16 lower-case hexadecimal digits of an F64Bits text.
std::string f64_bits_text(std::uint64_t bits);

// A path as given, with every byte sequence that is not UTF-8 shown as U+FFFD
// (maximal-subpart replacement).
std::string path_display(std::string_view path);

// The system's text for an error number followed by " (os error N)".
std::string os_error_text(int error_number);

// "I/O error: " followed by the message.
std::string io_error_text(std::string_view message);

// The refusal of a failed system call: "I/O error: " and the system's text for the number.
std::unexpected<std::string> io_failure(int error_number);

// True when the text is exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// How a text that is not a SHA-256 text is refused; each family keeps its own wording.
enum class Sha256Wording : std::uint8_t {
    plain,                 // "{label} must be 64 lower-case hexadecimal characters"
    exactly,               // "{label} must be exactly 64 lower-case hexadecimal characters"
    exactly_unhyphenated,  // "{label} must be exactly 64 lowercase hexadecimal characters"
    hex_digest,            // "{label} must be a lower-case 64-digit SHA-256 hex digest"
};
Result<void> check_sha256_text(std::string_view label, std::string_view text, Sha256Wording wording);
