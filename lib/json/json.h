#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The canonical JSON value tree. Numbers keep their text exactly as read or built, so
// integers of any length survive; objects keep members in read (or insertion) order and
// are sorted by key bytes only when written.
enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object };

struct JsonMember;

struct JsonValue {
    JsonKind kind = JsonKind::null;
    bool boolean = false;
    std::string text;                 // number: its text; string: the decoded UTF-8 text
    std::vector<JsonValue> elements;  // array
    std::vector<JsonMember> members;  // object
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Parsing (strict JSON, nesting at most 128, duplicate keys refused, Python-canonical
// number spellings). The parser never checks canonical bytes: a reader that demands them
// writes the value back and compares.
Result<JsonValue> parse_canonical_json(std::string_view bytes);

// Writing: no whitespace, members sorted by key bytes (stable), strings escaped to
// printable ASCII, numbers as their stored text. Cannot fail.
void write_canonical_json(const JsonValue& value, std::string& out);
void write_json_string(std::string_view text, std::string& out);
std::string json_to_canonical_string(const JsonValue& value);

// Builders.
JsonValue json_null();
JsonValue json_bool(bool value);
JsonValue json_number_text(std::string text);  // the caller guarantees a valid spelling

// The binary64 nearest to a JSON number text (any JSON spelling): overflow gives an
// infinity and underflow a zero of the text's sign; nullopt for a text outside the grammar.
std::optional<double> json_number_text_to_f64(std::string_view text);
JsonValue json_u64(std::uint64_t value);
JsonValue json_i64(std::int64_t value);
JsonValue json_string(std::string_view text);
JsonValue json_array(std::vector<JsonValue> elements = {});
JsonValue json_object(std::vector<JsonMember> members = {});
// Appends a member at the end (no duplicate check: builders own their key sets).
void json_object_add(JsonValue& object, std::string key, JsonValue value);

// A string value holding the F64Bits text of a binary64 value (16 lower-case hex digits).
JsonValue f64_json_string(double value);
JsonValue f64_bits_json_string(std::uint64_t bits);
JsonValue u64_list_to_json(std::span<const std::uint64_t> values);

// Members of an object ordered by key bytes, for callers that walk in written order.
std::vector<const JsonMember*> sorted_members(const JsonValue& object);
