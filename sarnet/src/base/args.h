#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

// Command-line readers shared by the sealing tools. Refusals read "I/O error: ..."
// with the argument's label.

// A decimal unsigned 64-bit integer: digits with one optional leading "+", leading zeros
// allowed. "{label} must be an unsigned integer".
Result<std::uint64_t> parse_u64_arg(std::string_view label, std::string_view text);

// A binary64 value given as the 16 lower-case hexadecimal digits of its bits; must be
// finite. Returns the bit pattern.
Result<std::uint64_t> parse_f64_bits_arg(std::string_view label, std::string_view text);

// Parses 16 lower-case hexadecimal digits without any finiteness rule; nullopt-like
// failure is reported as false.
bool parse_lower_hex_u64(std::string_view text, std::uint64_t& value);
