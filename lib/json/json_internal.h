#pragma once

// The parser's inner steps, shared by the json module's sources and its tests only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

inline constexpr int json_max_nesting = 128;

// The whole input and the current offset: every offset in a message is into the whole
// input, so a value parsed deep inside a document still reports where it stood.
struct JsonCursor {
    std::string_view input;
    std::size_t offset = 0;

    bool at_end() const { return offset >= input.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(input[offset]); }
};

void skip_json_whitespace(JsonCursor& cursor);

Result<JsonValue> parse_json_value(JsonCursor& cursor, int depth);
// At the opening double quote; returns the decoded text.
Result<std::string> parse_json_string(JsonCursor& cursor);
// At the opening brace; `depth` is the depth the member values get.
Result<JsonValue> parse_json_object(JsonCursor& cursor, int depth);
// Just after the backslash and the u; returns one UTF-16 code unit.
Result<std::uint16_t> parse_unicode_escape(JsonCursor& cursor);
// At the minus sign or first digit; returns the number value holding the exact token.
Result<JsonValue> parse_json_number(JsonCursor& cursor);

// The fraction rule of the Python spelling, over a number text without its minus sign.
Result<void> check_python_canonical_number(std::string_view text);
// The spelling rules for a token that has a full stop or an exponent, given its
// correctly rounded binary64 value.
Result<void> check_python_canonical_float(std::string_view token, double value);
// The binary64 value nearest to a grammatical number token: overflow gives an infinity
// and underflow a zero of the token's sign.
double json_number_to_f64(std::string_view token);
