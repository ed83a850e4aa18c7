#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

// The operator source manifest "kz3.operator-source-manifest/v1" as the pair tool reads
// it: pinned by an independently given SHA-256 before it is parsed, then validated
// strictly. The bytes become the checkpoint's operator manifest blob, the digest the
// execution identity's `operator_manifest_sha256`.
namespace child_post_step {

struct ChildOperatorManifest {
    std::string bytes;
    std::string sha256;
    std::uint64_t operator_count = 0;  // 22 to 128
};

inline constexpr std::uint64_t child_operator_manifest_max_nbytes = 131072;

// `expected_sha256` is OPERATOR_SHA256 as given; on inspection the same argument is
// applied to the embedded blob.
Result<ChildOperatorManifest> parse_child_operator_manifest(std::string_view bytes, std::string_view expected_sha256);

// 1 to 128 bytes of a-z 0-9 . _ -; else "invalid namespaced child key {quoted key}".
Result<void> check_namespaced_child_key(std::string_view key);

}  // namespace child_post_step
