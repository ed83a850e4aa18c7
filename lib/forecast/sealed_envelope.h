#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// The prefix every sealed container starts with: an 8-byte magic (seven ASCII letters and
// a zero byte), the header's length as a little-endian u64, then the header, canonical
// JSON. Forecast artifacts and scientific snapshots share it and word it by their noun.
inline constexpr std::uint64_t sealed_prefix_nbytes = 16;

struct SealedEnvelopeFormat {
    std::string_view magic;      // all 8 bytes
    std::string_view kind_word;  // "... is too short for a {kind_word} envelope"
    std::string_view noun;       // "{noun} header length ... exceeds ..."
    std::uint64_t header_max_nbytes = 0;
};

struct SealedHeader {
    JsonValue header;
    std::string_view text;  // the header's bytes, inside the bytes checked
};

// Checks, in order: the prefix is there, the magic, the header length against the cap and
// against the bytes that follow the prefix, the header parses as JSON and is canonical.
// `path` names the file in the first two refusals.
Result<SealedHeader> sealed_envelope_header(std::string_view bytes, const SealedEnvelopeFormat& format,
                                            std::string_view path);
