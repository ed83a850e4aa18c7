#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// The pair tool's documents are closed: exact key sets (json_object_keys_match, whose
// refusal shows both whole sets), well-formed SHA-256 pins and fixed texts that must not
// drift. The label names the document or sub-object in every message.
namespace child_post_step {

// The member's text when it is exactly 64 characters of 0-9 and a-f; else
// "{label}.{key}: expected a JSON string" (and the other require_string_field forms) or
// "{label}.{key} must be exactly 64 lower-case hexadecimal characters".
Result<std::string> require_sha256_field(const JsonValue& object, std::string_view key, std::string_view label);

// Nothing when the member is a string equal to `fixed` byte for byte; else
// "{label}.{key} changed" (the found value is not shown) or the require_string_field form.
Result<void> require_unchanged_string_field(const JsonValue& object, std::string_view key, std::string_view fixed,
                                            std::string_view label);

}  // namespace child_post_step
