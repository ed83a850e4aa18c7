/*
 * Typed accessors over the JsonValue tree, each refusing with its own wording. The kind checks
 * (json_as_*) and json_require_key are the base. The require_* field readers combine them and
 * prefix errors with "label.key" through field_error, and the key-set checks compare sorted key
 * lists. Integers are parsed from the number's stored text, so their range is checked exactly
 * rather than through a double.
 */
#include "json/json_access.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"

namespace {

constexpr std::string_view not_an_object = "expected a JSON object";

// The inner error is kept and "label.key" is handed to with_context as its place.
std::unexpected<std::string> field_error(std::string_view label, std::string_view key, std::string_view inner) {
    std::string where(label);
    where.append(".").append(key);
    return with_context(where, inner);
}

// Decimal digits only, checked against the limit at every digit so no text overflows.
std::optional<std::uint64_t> decimal_digits_value(std::string_view digits, std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check guarantees value * 10 + digit <= limit without overflowing. With the u64
        // limit, 1844674407370955161 followed by 5 gives the limit itself. A following 6 is
        // refused, because (limit - 6) / 10 is 1844674407370955160.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Only '.' and 'e' are looked for. Any other non-digit is refused later by decimal_digits_value.
bool has_fraction_or_exponent(std::string_view text) { return text.find_first_of(".e") != std::string_view::npos; }

// The views point into `members`, which must outlive the result. Duplicate keys are kept.
std::vector<std::string_view> sorted_keys(std::span<const JsonMember> members) {
    std::vector<std::string_view> keys;
    keys.reserve(members.size());
    for (const JsonMember& member : members)
        keys.push_back(member.key);
    std::stable_sort(keys.begin(), keys.end());
    return keys;
}

// The structural documents' own member wording, which names the object rather than the member.
Result<std::string_view> strict_string_member(const JsonValue& value, std::string_view key, std::string_view label) {
    // The wording names the object ("label is missing key ...") rather than prefixing "label.key".
    if (value.kind != JsonKind::object) return fail(std::string(label) + " must be an object");
    const Result<const JsonValue*> member = json_require_key(value, key);
    if (!member) return fail(std::string(label) + " is missing key " + quoted(key));
    if ((*member)->kind != JsonKind::string)
        return fail(std::string(label) + "." + std::string(key) + " must be a string");
    return std::string_view((*member)->text);
}

}  // namespace

Result<std::span<const JsonValue>> json_as_array(const JsonValue& value) {
    if (value.kind != JsonKind::array) return fail("expected a JSON array");
    return std::span<const JsonValue>(value.elements);
}

Result<std::span<const JsonMember>> json_as_object(const JsonValue& value) {
    if (value.kind != JsonKind::object) return fail(std::string(not_an_object));
    return std::span<const JsonMember>(value.members);
}

Result<std::string_view> json_as_str(const JsonValue& value) {
    if (value.kind != JsonKind::string) return fail("expected a JSON string");
    return std::string_view(value.text);
}

Result<std::uint64_t> json_as_u64(const JsonValue& value) {
    const std::string_view text = value.text;
    // A leading '-' is refused even for "-0". A leading '+' is stripped before the digits are
    // read.
    if (value.kind != JsonKind::number || text.starts_with('-') || has_fraction_or_exponent(text)) {
        return fail("expected an unsigned JSON integer");
    }
    const std::optional<std::uint64_t> parsed =
        decimal_digits_value(text.substr(text.starts_with('+') ? 1 : 0), std::numeric_limits<std::uint64_t>::max());
    if (!parsed) return fail("expected an unsigned 64-bit JSON integer");
    return *parsed;
}

Result<std::int64_t> json_as_i64(const JsonValue& value) {
    const std::string_view text = value.text;
    if (value.kind != JsonKind::number || has_fraction_or_exponent(text)) return fail("expected a signed JSON integer");
    const bool is_negative = text.starts_with('-');
    // The limit is 2^63 - 1, or 2^63 for a negative text. "-9223372036854775808" is accepted and
    // "9223372036854775808" is refused.
    const std::uint64_t max_magnitude = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (is_negative ? 1 : 0);
    const std::string_view digits = text.substr(is_negative || text.starts_with('+') ? 1 : 0);
    const std::optional<std::uint64_t> magnitude = decimal_digits_value(digits, max_magnitude);
    if (!magnitude) return fail("expected a signed 64-bit JSON integer");
    // Two's complement wrap-around gives the minimum from its magnitude 2^63.
    return is_negative ? static_cast<std::int64_t>(std::uint64_t{0} - *magnitude)
                       : static_cast<std::int64_t>(*magnitude);
}

// Returns the first member with the key, found by a linear scan. json_object_add does not check
// for duplicates, so a built object with a repeated key yields its earliest value here.
Result<const JsonValue*> json_require_key(const JsonValue& value, std::string_view key) {
    if (value.kind != JsonKind::object) return fail(std::string(not_an_object));
    for (const JsonMember& member : value.members) {
        if (member.key == key) return &member.value;
    }
    return fail("missing JSON key " + quoted(key));
}

Result<std::string_view> require_string_field(const JsonValue& value, std::string_view key, std::string_view label) {
    const Result<const JsonValue*> member = json_require_key(value, key);
    if (!member) return field_error(label, key, member.error());
    const Result<std::string_view> text = json_as_str(**member);
    if (!text) return field_error(label, key, text.error());
    return *text;
}

Result<void> require_string_field_equals(const JsonValue& value, std::string_view key, std::string_view fixed,
                                         std::string_view label, FixedTextWording wording) {
    // v1_requires uses the object-naming wording for a missing or non-string member. The other
    // wordings use the "label.key" prefix.
    const Result<std::string_view> text = wording == FixedTextWording::v1_requires
                                              ? strict_string_member(value, key, label)
                                              : require_string_field(value, key, label);
    if (!text) return fail(text.error());
    if (*text == fixed) return {};
    const std::string where = std::string(label) + "." + std::string(key);
    switch (wording) {
        case FixedTextWording::expected:
            return fail(where + " is " + quoted(*text) + "; expected " + quoted(fixed));
        case FixedTextWording::changed:
            return fail(where + " changed");
        case FixedTextWording::v1_requires:
            break;
    }
    // Only v1_requires reaches this line, by breaking out of the switch.
    return fail(where + " is " + quoted(*text) + "; v1 requires " + quoted(fixed));
}

Result<std::uint64_t> require_u64_field(const JsonValue& value, std::string_view key, std::string_view label) {
    const Result<const JsonValue*> member = json_require_key(value, key);
    if (!member) return field_error(label, key, member.error());
    const Result<std::uint64_t> number = json_as_u64(**member);
    if (!number) return field_error(label, key, number.error());
    return *number;
}

// Both key lists are sorted, so the order of members and of `expected` does not matter. Under the
// set wording, duplicates are removed from both lists first. Under the other wordings a repeated
// key changes the counts and is refused.
Result<void> json_object_with_keys(const JsonValue& value, std::span<const std::string_view> expected,
                                   std::string_view label, KeySetWording wording) {
    if (value.kind != JsonKind::object) {
        // Only the differ wording uses the "must be an object" text. The others put not_an_object
        // under the label as context.
        if (wording == KeySetWording::differ) return fail(std::string(label) + " must be an object");
        return with_context(label, not_an_object);
    }
    std::vector<std::string_view> found = sorted_keys(value.members);
    std::vector<std::string_view> wanted(expected.begin(), expected.end());
    std::stable_sort(wanted.begin(), wanted.end());
    if (wording == KeySetWording::set) {
        found.erase(std::unique(found.begin(), found.end()), found.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    }
    if (found == wanted) return {};
    switch (wording) {
        case KeySetWording::exactly:
            return fail(std::string(label) + " keys are " + list_display(found) + "; expected exactly " +
                        list_display(wanted));
        case KeySetWording::set:
            return fail(std::string(label) + " keys are " + set_display(found) + "; expected " + set_display(wanted));
        case KeySetWording::differ:
            break;
    }
    return fail(std::string(label) + " keys differ: actual=" + list_display(found) +
                ", expected=" + list_display(wanted));
}

Result<std::string> require_sha256_field(const JsonValue& value, std::string_view key, std::string_view label,
                                         Sha256Wording wording) {
    const Result<std::string_view> text = require_string_field(value, key, label);
    if (!text) return fail(text.error());
    if (Result<void> r = check_sha256_text(std::string(label) + "." + std::string(key), *text, wording); !r) {
        return fail(r.error());
    }
    // The result is copied, so it outlives the JSON tree.
    return std::string(*text);
}

Result<std::uint64_t> next_u64_array_item(const JsonValue& element, std::string_view label, std::string_view key) {
    const Result<std::uint64_t> number = json_as_u64(element);
    // The error names label.key, not the element's index.
    if (!number) return field_error(label, key, number.error());
    return *number;
}

Result<std::vector<std::uint64_t>> read_u64_array(const JsonValue& array, std::string_view label,
                                                  std::string_view key) {
    const Result<std::span<const JsonValue>> elements = json_as_array(array);
    if (!elements) return field_error(label, key, elements.error());
    std::vector<std::uint64_t> values;
    values.reserve(elements->size());
    for (const JsonValue& element : *elements) {
        const Result<std::uint64_t> number = next_u64_array_item(element, label, key);
        // Reading stops at the first element that is not an unsigned 64-bit integer, and nothing
        // read before it is returned.
        if (!number) return fail(number.error());
        values.push_back(*number);
    }
    return values;
}

// Sorted and without duplicates, so two key sets can be compared with ==.
std::vector<std::string_view> object_key_set(std::span<const JsonMember> members) {
    std::vector<std::string_view> keys = sorted_keys(members);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}
