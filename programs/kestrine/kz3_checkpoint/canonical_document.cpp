/*
 * Accepts a JSON document only when it parses and writing it back canonically gives exactly the
 * input bytes, so text that parses but is laid out any other way gets the caller's not_canonical
 * message.
 */
#include "kz3_checkpoint/canonical_document.h"

#include <string>

#include "base/messages.h"

Result<JsonValue> parse_canonical_document(std::string_view bytes, std::string_view invalid_prefix,
                                           std::string_view not_canonical) {
    Result<JsonValue> value = parse_canonical_json(bytes);
    if (!value) return fail(std::string(invalid_prefix) + value.error());
    if (!is_canonical_text_of(*value, bytes)) return fail(std::string(not_canonical));
    return value;
}

bool is_canonical_text_of(const JsonValue& value, std::string_view bytes) {
    return json_to_canonical_string(value) == bytes;
}
