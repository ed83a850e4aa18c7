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

inline constexpr std::uint64_t threaded_hashing_min_nbytes = 8388608;  // 8 MiB

struct EncodedForecastArtifact {
    std::string header_json;
    ArtifactBytes payload;
    // Every fact of the artifact but its whole-file digest, which the publisher's worker
    // fills in while the file is written.
    PublishedForecastArtifact facts;
    std::uint64_t header_nbytes = 0;
    std::array<std::uint8_t, 16> prefix{};  // magic, then header_nbytes little-endian
};

// Checks the frame and the clock, lays out the payload (phase "encode.copy"), hashes it
// and builds the header.
Result<EncodedForecastArtifact> encode_forecast_artifact_of_kind(const ForecastContract& contract,
                                                                 const ForecastFrame& frame, ArtifactKind kind);

// The checkpoint encoder over a payload the caller already laid out: one range per
// checked array and per checked blob, in contract order, inside the payload.
Result<EncodedForecastArtifact> encode_forecast_artifact(const ForecastContract& contract, const ForecastClock& clock,
                                                         std::span<const CheckedArray> arrays,
                                                         std::span<const CheckedScalar> scheduler_scalars,
                                                         std::span<const CheckedBlob> component_blobs,
                                                         ArtifactBytes payload, std::vector<PayloadRange> array_ranges,
                                                         std::vector<PayloadRange> blob_ranges);

// SHA-256 of each listed range, in list order: the body of a range worker.
std::vector<std::pair<std::size_t, std::string>> hash_payload_ranges(std::span<const std::uint8_t> payload,
                                                                     std::span<const PayloadRange> ranges,
                                                                     std::span<const std::size_t> indexes);

// SHA-256 of prefix, header and payload in file order, without assembling the file;
// records "hash.artifact".
std::string hash_artifact_timed(const EncodedForecastArtifact& encoded);
