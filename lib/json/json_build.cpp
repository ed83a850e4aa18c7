/*
 * Builds JsonValue trees in memory; each builder sets the kind and the one field that kind uses.
 * Integers become number values holding decimal text, the same form a parsed number keeps, and
 * binary64 values become strings of their bit pattern.
 */
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "base/messages.h"
#include "json/json.h"

namespace {

// 24 bytes hold the 20 digits of the largest u64, or a minus sign and 19 digits for the smallest
// i64, so to_chars cannot run out of room and its error is not checked.
template <class Integer>
std::string decimal_text(Integer value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end.ptr);
}

JsonValue value_of_kind(JsonKind kind) {
    JsonValue value;
    value.kind = kind;
    return value;
}

}  // namespace

JsonValue json_null() { return value_of_kind(JsonKind::null); }

JsonValue json_bool(bool value) {
    JsonValue built = value_of_kind(JsonKind::boolean);
    built.boolean = value;
    return built;
}

JsonValue json_number_text(std::string text) {
    JsonValue built = value_of_kind(JsonKind::number);
    built.text = std::move(text);
    return built;
}

JsonValue json_u64(std::uint64_t value) { return json_number_text(decimal_text(value)); }
JsonValue json_i64(std::int64_t value) { return json_number_text(decimal_text(value)); }

JsonValue json_string(std::string_view text) {
    JsonValue built = value_of_kind(JsonKind::string);
    built.text = text;
    return built;
}

JsonValue json_array(std::vector<JsonValue> elements) {
    JsonValue built = value_of_kind(JsonKind::array);
    built.elements = std::move(elements);
    return built;
}

JsonValue json_object(std::vector<JsonMember> members) {
    JsonValue built = value_of_kind(JsonKind::object);
    built.members = std::move(members);
    return built;
}

// Appends without looking for an existing key, so the same key can be added twice.
void json_object_add(JsonValue& object, std::string key, JsonValue value) {
    object.members.push_back(JsonMember{std::move(key), std::move(value)});
}

// bit_cast copies the 64 bits unchanged, so -0.0 keeps its sign bit in the text.
JsonValue f64_json_string(double value) { return f64_bits_json_string(std::bit_cast<std::uint64_t>(value)); }
JsonValue f64_bits_json_string(std::uint64_t bits) { return json_string(f64_bits_text(bits)); }

JsonValue u64_list_to_json(std::span<const std::uint64_t> values) {
    JsonValue array = json_array();
    // One element per value; reserving first avoids regrowth.
    array.elements.reserve(values.size());
    for (const std::uint64_t value : values)
        array.elements.push_back(json_u64(value));
    return array;
}
