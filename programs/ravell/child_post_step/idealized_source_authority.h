#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// The idealized family's source: the CM1 r21.1 isnd=7 single-sounding, iinit=1
// warm-bubble run on a flat grid, stated by one canonical JSON document whose every value
// is fixed in the program (deployment pins). Exactly one text is accepted, optionally
// followed by one line feed; loading it proves the caller and the program agree on the
// run's source.
namespace child_post_step {

struct IdealizedSourceAuthority {
    std::string bytes;   // the file as read, final line feed included
    std::string sha256;  // of `bytes`
    std::string vorn_library_sha256;
    std::string sounding_sha256;
    std::string mass1_f64_bits;  // 16 lower-case hexadecimal digits
};

struct IdealizedAuthorityFacts {
    std::string vorn_library_sha256;
    std::string sounding_sha256;
    std::string mass1_f64_bits;
};

inline constexpr std::uint64_t idealized_source_authority_max_nbytes = 131072;

// Reads AUTHORITY.json (first, so a missing file is reported before a malformed digest),
// then checks AUTHORITY_SHA256's form, the file's digest, its terminator and the document.
Result<IdealizedSourceAuthority> load_idealized_source_authority(std::string_view path,
                                                                 std::string_view expected_sha256);

// The document's checks in their fixed order; the first failure is the result.
Result<IdealizedAuthorityFacts> parse_idealized_source_authority(const JsonValue& document);

// The one accepted canonical text (no line feed), built from this build's pins.
std::string idealized_source_authority_text();

}  // namespace child_post_step
