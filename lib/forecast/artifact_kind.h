#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The two kinds of forecast artifact share one container; a kind fixes only its magic,
// the words that name it and three header texts.
enum class ArtifactKind : std::uint8_t { checkpoint = 0, history = 1 };

struct ArtifactKindInfo {
    std::array<std::uint8_t, 8> magic;  // 7 ASCII letters and a zero byte
    std::string_view kind_word;         // in messages and the receipt's `kind`
    std::string_view header_schema;     // header `schema`, receipt `snapshot_schema`
    std::string_view capability;        // header and receipt `capability`
    std::string_view claim_limit;       // header `claim_limit`
    std::string_view file_ending;       // the writers' naming convention
};

const ArtifactKindInfo& artifact_kind_info(ArtifactKind kind);

// Header texts shared by both kinds.
inline constexpr std::string_view forecast_representation_text =
    "arrays are raw IEEE-754 binary32 little-endian in caller-contracted dimension order; component blobs are opaque "
    "bytes";
inline constexpr std::string_view forecast_live_state_wiring_text =
    "deferred-no-cuda-device-copy-or-forecast-driver-restore";
// The system's fixed authority identity, written by the encoder and required by every
// reader: the digest of the CM1 r21.1 release tarball (a deployment constant), the same
// value the idealized source authority document pins.
std::string_view forecast_authority_sha256();
