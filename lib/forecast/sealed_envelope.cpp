/*
 * Splits a sealed container's prefix from its JSON header and checks them in a fixed order,
 * reporting only the first rule broken.
 */
#include "forecast/sealed_envelope.h"

#include <string>

#include "base/little_endian.h"
#include "base/messages.h"

Result<SealedHeader> sealed_envelope_header(std::string_view bytes, const SealedEnvelopeFormat& format,
                                            std::string_view path) {
    const std::string kind_word(format.kind_word);
    const std::string noun(format.noun);
    if (bytes.size() < sealed_prefix_nbytes) {
        return fail(display_word(path_display(path)) + " is too short for a " + kind_word + " envelope");
    }
    if (bytes.substr(0, format.magic.size()) != format.magic) {
        return fail(display_word(path_display(path)) + " magic does not identify a " + kind_word + " artifact");
    }
    // The length sits at offset 8, right after the 8-byte magic.
    const std::uint64_t header_nbytes = load_u64_le(bytes.data() + 8);
    // The cap is checked first, so a length as large as UINT64_MAX reports "exceeds" rather than
    // "extends past".
    if (header_nbytes > format.header_max_nbytes) {
        return fail(noun + " header length " + std::to_string(header_nbytes) + " exceeds " +
                    std::to_string(format.header_max_nbytes));
    }
    // Comparing against the bytes left after the prefix cannot overflow, and the earlier size
    // check keeps the subtraction from wrapping.
    if (header_nbytes > bytes.size() - sealed_prefix_nbytes) {
        return fail(noun + " header length extends past the artifact");
    }
    const std::string_view text = bytes.substr(sealed_prefix_nbytes, static_cast<std::size_t>(header_nbytes));
    Result<JsonValue> header = parse_canonical_json(text);
    if (!header) return fail(noun + " header JSON is invalid: " + header.error());
    // Canonical form is checked by writing the tree back and comparing bytes, so "{ }" parses but
    // is refused.
    if (json_to_canonical_string(*header) != text) {
        return fail(noun + " header is not canonical sorted-key compact UTF-8 JSON");
    }
    // `text` views the caller's `bytes`, which must outlive the result.
    return SealedHeader{std::move(*header), text};
}
