#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
Result<void> require_string_field_equals(const JsonValue& value, std::string_view key, std::string_view expected,
                                         std::string_view label);
Result<std::uint64_t> require_u64_field(const JsonValue& value, std::string_view key, std::string_view label);

// Exact key sets. The first words its refusal with list displays ("{} keys are {};
// expected exactly {}"), the second with set displays ("{} keys are {}; expected {}").
Result<void> json_object_with_keys(const JsonValue& value, std::span<const std::string_view> expected,
                                   std::string_view label);
// The same check for callers that go on to read the members: (value, label, names).
Result<std::span<const JsonMember>> json_object_with_keys(const JsonValue& value, std::string_view label,
                                                          std::span<const std::string_view> expected);
Result<void> json_object_keys_match(const JsonValue& value, std::span<const std::string_view> expected,
                                    std::string_view label);

// Reads an array of u64; the first failing element gives "{label}.{key}: {inner}".
// A value that is not an array gives "{label}.{key}: expected a JSON array".
Result<std::vector<std::uint64_t>> read_u64_array(const JsonValue& array, std::string_view label, std::string_view key);
// One element of such an array, for callers that walk it themselves.
Result<std::uint64_t> next_u64_array_item(const JsonValue& element, std::string_view label, std::string_view key);

// The keys of a member list, ordered by bytes, borrowing the keys.
std::vector<std::string_view> object_key_set(std::span<const JsonMember> members);
