#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "base/result.h"
#include "json/json.h"

// Typed accessors. Each returns its result or one message; callers prepend context.

Result<std::span<const JsonValue>> json_as_array(const JsonValue& value);    // "expected a JSON array"
Result<std::span<const JsonMember>> json_as_object(const JsonValue& value);  // "expected a JSON object"
Result<std::string_view> json_as_str(const JsonValue& value);                // "expected a JSON string"
Result<std::uint64_t> json_as_u64(const JsonValue& value);
Result<std::int64_t> json_as_i64(const JsonValue& value);

// The first member with this key. "expected a JSON object", "missing JSON key {}".
Result<const JsonValue*> json_require_key(const JsonValue& value, std::string_view key);

// Each refusal reads "{label}.{key}: {inner}".
Result<std::string_view> require_string_field(const JsonValue& value, std::string_view key, std::string_view label);

// How a fixed-text check words its refusals; each family of documents keeps its own.
enum class FixedTextWording : std::uint8_t {
    // require_string_field's refusals, then "{label}.{key} is {found}; expected {fixed}", both quoted.
    expected,
    // require_string_field's refusals, then "{label}.{key} changed": the found text is not repeated.
    changed,
    // "{label} must be an object", "{label} is missing key {key}" (quoted), "{label}.{key} must be
    // a string", then "{label}.{key} is {found}; v1 requires {fixed}", both quoted.
    v1_requires,
};
// The member must be a string equal to `fixed` byte for byte.
Result<void> require_string_field_equals(const JsonValue& value, std::string_view key, std::string_view fixed,
                                         std::string_view label, FixedTextWording wording = FixedTextWording::expected);
Result<std::uint64_t> require_u64_field(const JsonValue& value, std::string_view key, std::string_view label);

// How an exact-key-set check words its refusals; each family of documents keeps its own.
enum class KeySetWording : std::uint8_t {
    // "{label}: expected a JSON object"; "{label} keys are [...]; expected exactly [...]" with the
    // list displays (a name given twice counts twice).
    exactly,
    // The same refusals with the set displays, "{label} keys are {...}; expected {...}": the
    // names are compared as sets.
    set,
    // "{label} must be an object"; "{label} keys differ: actual=[...], expected=[...]", both lists sorted.
    differ,
};
// The object's keys, sorted by bytes, must be exactly the expected names sorted the same way.
Result<void> json_object_with_keys(const JsonValue& value, std::span<const std::string_view> expected,
                                   std::string_view label, KeySetWording wording = KeySetWording::exactly);

// The member's text when it is a SHA-256 text (64 of 0-9 a-f): require_string_field's
// refusals, then check_sha256_text's with "{label}.{key}" in the wording given.
Result<std::string> require_sha256_field(const JsonValue& value, std::string_view key, std::string_view label,
                                         Sha256Wording wording);

// Reads an array of u64; the first failing element gives "{label}.{key}: {inner}".
// A value that is not an array gives "{label}.{key}: expected a JSON array".
Result<std::vector<std::uint64_t>> read_u64_array(const JsonValue& array, std::string_view label, std::string_view key);
// One element of such an array, for callers that walk it themselves.
Result<std::uint64_t> next_u64_array_item(const JsonValue& element, std::string_view label, std::string_view key);

// The keys of a member list, ordered by bytes, borrowing the keys.
std::vector<std::string_view> object_key_set(std::span<const JsonMember> members);
