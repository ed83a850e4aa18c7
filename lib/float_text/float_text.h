#pragma once

#include <optional>
#include <string>
#include <string_view>

// Positional decimal text of a binary32 or binary64 value: the shortest digit string that
// reads back to the same value, written out without exponent and without a trailing point.
// A whole number has no point (1 for 1.0, 100000000000000000000 for 1e20), a fraction
// below one has a leading 0 (0.0000001), negative values start with "-" and negative zero
// is -0. Non-finite values read NaN, inf and -inf.
//
// Depends on nothing but the standard library, so the stand-alone exporters can link it.
std::string format_f32_positional(float value);
std::string format_f64_positional(double value);

// A decimal binary64 as the command lines take one: an optional sign, then digits with an
// optional point and fraction (or a point and digits) and an optional exponent, or inf,
// infinity or nan in any letter case; no blanks. Values beyond the binary64 range read as
// infinite or zero. nullopt for anything else.
std::optional<double> parse_decimal_f64(std::string_view text);
