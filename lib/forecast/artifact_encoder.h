#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "forecast/artifact_container.h"
#include "forecast/artifact_kind.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// Everything a forecast artifact file consists of, with its digests. Payloads of 8 MiB
// or more are hashed on scoped workers; the bytes and digests never depend on that.
//
// The encoder lays out nothing: the payload of an encoded artifact is the frame's own
// carrier words and blob bytes, borrowed in file order, so the frame must outlive the
// encoded artifact. The publisher writes and hashes the file from these ranges.

inline constexpr std::uint64_t threaded_hashing_min_nbytes = 8388608;  // 8 MiB

struct EncodedForecastArtifact {
    std::string header_json;
    std::vector<std::span<const std::uint8_t>> payload_pieces;  // borrowed, file order
    // Every fact of the artifact but its whole-file digest, which the publisher's worker
    // fills in while the file is written.
    PublishedForecastArtifact facts;
    std::uint64_t header_nbytes = 0;
    std::array<std::uint8_t, 16> prefix{};  // magic, then header_nbytes little-endian
};

// Checks the frame and the clock, lays out the payload ranges (phase "encode.copy"),
// hashes them and builds the header.
Result<EncodedForecastArtifact> encode_forecast_artifact_of_kind(const ForecastContract& contract,
                                                                 const ForecastFrame& frame, ArtifactKind kind);

// The whole file as borrowed byte ranges in file order: prefix, header, payload pieces.
std::vector<std::span<const std::uint8_t>> artifact_file_ranges(const EncodedForecastArtifact& encoded);

struct PayloadDigests {
    std::vector<std::string> range_sha256s;  // one per piece, in order
    std::string payload_sha256;              // of all pieces back to back
};

// The encoder's hashing without its timing record, for writers that hash what they write
// from memory: the digest of each piece and of all of them back to back, on the calling
// thread below 8 MiB, else on scoped workers sized from the available CPUs.
PayloadDigests hash_payload_pieces(std::span<const std::span<const std::uint8_t>> pieces);

// SHA-256 of each listed piece, in list order: the body of a range worker.
std::vector<std::pair<std::size_t, std::string>> hash_payload_ranges(
    std::span<const std::span<const std::uint8_t>> pieces, std::span<const std::size_t> indexes);

// SHA-256 of prefix, header and payload in file order, without assembling the file;
// records "hash.artifact".
std::string hash_artifact_timed(const EncodedForecastArtifact& encoded);
