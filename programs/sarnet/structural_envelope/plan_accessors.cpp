/*
 * Typed, labelled readers over parsed JSON that turn a missing key, a wrong kind or an
 * out-of-range value into one message. The text, u64, i64 and positive readers call require_member
 * first and pass its message through unchanged, so a missing key always reports before a wrong
 * type. bounds_count is the shared range check, used by parse_bounds and by callers that need a
 * count. parse_bounds_xyz applies parse_bounds once per axis under a dotted label.
 */
#include "structural_envelope/plan_accessors.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "base/messages.h"
#include "json/json_access.h"

namespace {

// Builds the dotted path used in type messages: label "b" and key "big" give "b.big".
std::string member_label(std::string_view label, std::string_view key) {
    std::string text(label);
    text.append(".").append(key);
    return text;
}

}  // namespace

std::string bounds_text(const Bounds& bounds) {
    return "Bounds { lower: " + std::to_string(bounds.lower) + ", upper: " + std::to_string(bounds.upper) + " }";
}

// The kind test comes first, so a non-object gets its own message instead of reaching the key
// lookup; the lookup's own error is replaced by one naming the label and the quoted key.
Result<const JsonValue*> require_member(std::string_view label, const JsonValue& object, std::string_view key) {
    if (object.kind != JsonKind::object) return fail(std::string(label) + " must be an object");
    const Result<const JsonValue*> member = json_require_key(object, key);
    if (!member) return fail(std::string(label) + " is missing key " + quoted(key));
    return *member;
}

Result<std::string_view> require_text_member(std::string_view label, const JsonValue& object, std::string_view key) {
    const Result<const JsonValue*> member = require_member(label, object, key);
    if (!member) return fail(member.error());
    // The view points into the member's stored text, so it is valid only while the JSON tree it
    // came from lives.
    if ((*member)->kind != JsonKind::string) return fail(member_label(label, key) + " must be a string");
    return std::string_view((*member)->text);
}

Result<std::uint64_t> require_u64_member(std::string_view label, const JsonValue& object, std::string_view key) {
    const Result<const JsonValue*> member = require_member(label, object, key);
    if (!member) return fail(member.error());
    const Result<std::uint64_t> number = json_as_u64(**member);
    if (!number) return fail(member_label(label, key) + " must be an unsigned integer");
    return *number;
}

Result<std::int64_t> require_i64_member(std::string_view label, const JsonValue& object, std::string_view key) {
    const Result<const JsonValue*> member = require_member(label, object, key);
    if (!member) return fail(member.error());
    // json_as_i64 reads an optional sign and digits only, accumulated with overflow checks.
    const Result<std::int64_t> number = json_as_i64(**member);
    if (!number) return fail(member_label(label, key) + " must be a signed integer");
    return *number;
}

Result<std::int64_t> require_positive_member(std::string_view label, const JsonValue& object, std::string_view key) {
    const Result<std::int64_t> number = require_i64_member(label, object, key);
    if (!number) return number;
    // The i64 reader runs first, so 1.0 reports as not a signed integer rather than as not
    // positive; only integers reach this zero-or-negative test.
    if (*number <= 0) return fail(member_label(label, key) + " must be positive");
    return number;
}

Result<double> json_as_binary64(const JsonValue& value) {
    if (value.kind != JsonKind::number) return fail("expected a JSON number");
    // Any number-kind value passes the kind test, so a number text the converter cannot read, such
    // as 0x10, is refused here with its own message.
    const std::optional<double> number = json_number_text_to_f64(value.text);
    if (!number) return fail("expected a binary64 JSON number");
    return *number;
}

Result<std::uint64_t> bounds_count(std::int64_t lower, std::int64_t upper) {
    if (upper < lower) {
        return fail("native bounds " + std::to_string(lower) + ".." + std::to_string(upper) + " are reversed");
    }
    // The difference of two i64 always fits a u64 once upper >= lower.
    const std::uint64_t span = static_cast<std::uint64_t>(upper) - static_cast<std::uint64_t>(lower);
    // Spans of INT64_MAX or more are refused, so span + 1 never exceeds INT64_MAX: min..-2 has
    // span INT64_MAX - 1 and counts INT64_MAX, while min..-1 is refused.
    if (span >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("native-bounds count is out of range");
    }
    return span + 1;
}

Result<Bounds> parse_bounds(std::string_view label, const JsonValue& value) {
    constexpr std::string_view bound_keys[] = {"lower", "upper"};
    if (Result<void> keys = json_object_with_keys(value, bound_keys, label, KeySetWording::differ); !keys)
        return fail(keys.error());
    const Result<std::int64_t> lower = require_i64_member(label, value, "lower");
    if (!lower) return fail(lower.error());
    const Result<std::int64_t> upper = require_i64_member(label, value, "upper");
    if (!upper) return fail(upper.error());
    // The count is computed only for its reversed and range checks; its value is dropped.
    if (Result<std::uint64_t> count = bounds_count(*lower, *upper); !count) return fail(count.error());
    return Bounds{*lower, *upper};
}

Result<BoundsXyz> parse_bounds_xyz(std::string_view label, const JsonValue& value) {
    constexpr std::string_view axis_keys[] = {"x", "y", "z"};
    if (Result<void> keys = json_object_with_keys(value, axis_keys, label, KeySetWording::differ); !keys)
        return fail(keys.error());
    BoundsXyz xyz;
    // Each axis name is paired with the field it fills; the first failure returns and the partly
    // filled xyz is dropped.
    for (const auto& [axis, slot] : {std::pair{"x", &xyz.x}, std::pair{"y", &xyz.y}, std::pair{"z", &xyz.z}}) {
        const Result<const JsonValue*> member = require_member(label, value, axis);
        if (!member) return fail(member.error());
        // The inner label gains the axis, so a bad key inside y reports as "g.y keys differ".
        const Result<Bounds> bounds = parse_bounds(member_label(label, axis), **member);
        if (!bounds) return fail(bounds.error());
        *slot = *bounds;
    }
    return xyz;
}
