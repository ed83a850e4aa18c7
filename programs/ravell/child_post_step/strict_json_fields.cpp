/*
 * Two strict field checks built on require_string_field. Each first requires a string member and
 * passes that function's error through unchanged. One then requires the SHA-256 hex form and
 * returns an owned copy of the text. The other requires byte equality with a fixed text.
 */
#include "child_post_step/strict_json_fields.h"

#include "base/messages.h"
#include "json/json_access.h"

namespace child_post_step {

Result<std::string> require_sha256_field(const JsonValue& object, std::string_view key, std::string_view label) {
    const Result<std::string_view> text = require_string_field(object, key, label);
    if (!text) return fail(text.error());
    if (!is_sha256_hex(*text)) {
        return fail(std::string(label) + "." + std::string(key) +
                    " must be exactly 64 lower-case hexadecimal characters");
    }
    // The text is copied into a std::string, so the result does not depend on the JsonValue
    // staying alive.
    return std::string(*text);
}

Result<void> require_unchanged_string_field(const JsonValue& object, std::string_view key, std::string_view fixed,
                                            std::string_view label) {
    const Result<std::string_view> text = require_string_field(object, key, label);
    if (!text) return fail(text.error());
    if (*text != fixed) return fail(std::string(label) + "." + std::string(key) + " changed");
    return {};
}

}  // namespace child_post_step
