#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// The operator source manifest "kz3.operator-source-manifest/v1": the port names the
// source of each of its 22 operators (required_operator_names) by SHA-256. The tool never
// reads the digests; the document's own SHA-256 is the operator identity of a checkpoint.
struct OperatorManifest {
    std::string bytes;   // the document as read, unchanged
    std::string sha256;  // of `bytes`, lower-case hexadecimal
};

inline constexpr std::size_t operator_manifest_max_nbytes = 65536;

Result<OperatorManifest> parse_operator_manifest(std::string_view bytes);
Result<OperatorManifest> load_operator_manifest(std::string_view path);

// "KZ3 operator source {name} identity: {inner}"
std::string operator_identity_error_context(std::string_view name, std::string_view inner);
