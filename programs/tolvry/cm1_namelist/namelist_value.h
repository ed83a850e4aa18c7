#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "cm1_namelist/support_schema.h"

// One typed scalar of a CM1 namelist. The alternatives stand in NamelistFieldType order, so
// the variant index is the type code. REALs are always finite.
using NamelistValue = std::variant<std::int64_t, bool, float, double, std::string>;

NamelistFieldType namelist_value_type(const NamelistValue& value);

// A position in the comment-stripped namelist text.
struct NamelistCursor {
    std::string_view text;
    std::size_t at = 0;
    bool at_end() const { return at >= text.size(); }
    char byte() const { return text[at]; }
};

// A letter, then letters, digits and "_"; returned lower case. `what` names the expected
// thing in the refusal ("CM1 NAMELIST byte {}: expected {}").
Result<std::string> scan_identifier(NamelistCursor& cursor, std::string_view what);
// "end" in any case, not followed by an identifier byte. Does not move the cursor.
bool is_end_keyword(const NamelistCursor& cursor);
// Everything up to an unquoted separator (blank, tab, line end, comma, slash), trimmed.
Result<std::string> scan_value_token(NamelistCursor& cursor);

// `name` is the assignment's group.field, used in every refusal.
Result<NamelistValue> parse_typed_value(NamelistFieldType type, std::string_view token, std::string_view name);
std::optional<bool> parse_fortran_logical(std::string_view token);
Result<std::string> normalize_real_literal(std::string_view token, std::string_view name);
Result<std::string> parse_quoted_string(std::string_view token, std::string_view name);

// Decimal text in the namelist REAL grammar, rounded once to the nearest binary32 or
// binary64 (ties to even). Nothing when the text is not in the grammar; an infinity when
// it overflows; a signed zero when it is below the smallest subnormal.
std::optional<float> read_decimal_binary32(std::string_view text);
std::optional<double> read_decimal_binary64(std::string_view text);

// An optional sign and decimal digits within the signed 64-bit range.
enum class DecimalIntegerStatus : std::uint8_t { ok, not_integer, out_of_range };
DecimalIntegerStatus read_decimal_i64(std::string_view text, std::int64_t& value);

// Blank, tab, line feed, vertical tab, form feed and carriage return removed at both ends.
std::string_view trim_namelist_space(std::string_view text);
