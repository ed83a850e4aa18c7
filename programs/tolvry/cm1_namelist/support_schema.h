#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

// The compiled CM1 r21.1 support schema: one canonical JSON text built into the program
// (support_schema_text.cpp, written by schema/generate_support_schema.py) and the SHA-256
// it must have. The digest is what every tolvry document carries as support_schema_sha256.
extern const std::string_view compiled_support_schema_text;
extern const std::string_view support_schema_sha256;

inline constexpr std::string_view support_schema_name = "kz3.cm1-r21.1-configuration-support/v1";

enum class NamelistFieldType : std::uint8_t { integer = 0, logical = 1, real32 = 2, real64 = 3, string = 4 };

std::string_view field_type_name(NamelistFieldType type);

// Group name -> field name -> declared type, both levels in byte order of the names.
using SupportGroupFields = std::map<std::string, NamelistFieldType, std::less<>>;
using SupportFieldTable = std::map<std::string, SupportGroupFields, std::less<>>;

// Checks the compiled text against its digest, canonical form, schema name and counts.
Result<void> verify_support_schema();
// The same checks on any text and expected digest (a build whose constant was damaged).
Result<void> verify_support_schema_text(std::string_view text, std::string_view expected_sha256);

// Verifies the compiled schema, then decodes its groups into the field table.
Result<SupportFieldTable> decode_support_field_table();
Result<SupportFieldTable> decode_support_field_table_text(std::string_view text, std::string_view expected_sha256);
