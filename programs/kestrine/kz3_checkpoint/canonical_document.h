#pragma once

#include <string_view>

#include "base/result.h"
#include "json/json.h"

// Parses a document that must be canonical JSON byte for byte. A parse error E reads
// "{invalid_prefix}{E}"; a document that writes back differently gets `not_canonical`.
Result<JsonValue> parse_canonical_document(std::string_view bytes, std::string_view invalid_prefix,
                                           std::string_view not_canonical);

// True when writing the value canonically reproduces the bytes exactly.
bool is_canonical_text_of(const JsonValue& value, std::string_view bytes);
