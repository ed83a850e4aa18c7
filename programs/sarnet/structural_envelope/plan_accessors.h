#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// Strict readers of the structural envelope header and its state plan. Each takes a label
// that names the object in messages ("top-level header", "state plan", "field ua geometry")
// and returns the member or one message naming the object, the key, the value found and
// the value required: the v1 documents are closed, so every deviation is a refusal.
// Key sets and fixed texts are json_object_with_keys with KeySetWording::differ and
// require_string_field_equals with FixedTextWording::v1_requires, worded the same way.

// An inclusive native index range; its count is upper - lower + 1.
struct Bounds {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// "Bounds { lower: -2, upper: 123 }"
std::string bounds_text(const Bounds& bounds);

struct BoundsXyz {
    Bounds x;
    Bounds y;
    Bounds z;
    friend bool operator==(const BoundsXyz&, const BoundsXyz&) = default;
};

// "{label} is missing key \"{key}\"".
Result<const JsonValue*> require_member(std::string_view label, const JsonValue& object, std::string_view key);
Result<std::string_view> require_text_member(std::string_view label, const JsonValue& object, std::string_view key);
Result<std::uint64_t> require_u64_member(std::string_view label, const JsonValue& object, std::string_view key);
// An optional sign and decimal digits only: 3.0 is refused even though it is integral.
Result<std::int64_t> require_i64_member(std::string_view label, const JsonValue& object, std::string_view key);
Result<std::int64_t> require_positive_member(std::string_view label, const JsonValue& object, std::string_view key);

// The nearest binary64; texts beyond the range read as infinities, left to the caller.
Result<double> json_as_binary64(const JsonValue& value);

Result<std::uint64_t> bounds_count(std::int64_t lower, std::int64_t upper);
Result<Bounds> parse_bounds(std::string_view label, const JsonValue& value);
Result<BoundsXyz> parse_bounds_xyz(std::string_view label, const JsonValue& value);
