#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "forecast/artifact_kind.h"

// The container: 8-byte magic, header length as u64 little-endian, canonical JSON
// header, payload; no padding, nothing after the payload.

inline constexpr std::uint64_t forecast_prefix_nbytes = 16;
inline constexpr std::uint64_t forecast_header_max_nbytes = 1048576;
inline constexpr std::uint64_t forecast_artifact_max_nbytes = 17180917776ULL;  // 16 + 1 MiB + 16 GiB
inline constexpr std::uint64_t forecast_admission_ceiling_nbytes = 17179869184ULL;

// The fifteen header keys in byte order.
inline constexpr std::array<std::string_view, 15> forecast_header_keys = {
    "arrays",          "authority_sha256", "capability",      "claim_limit",       "clock",
    "component_blobs", "contract",         "contract_sha256", "live_state_wiring", "payload_nbytes",
    "payload_order",   "payload_sha256",   "representation",  "scheduler_scalars", "schema"};

std::array<std::uint8_t, 16> forecast_envelope_prefix(ArtifactKind kind, std::uint64_t header_nbytes);

// A byte buffer allocated once at its final size and never zero-filled: payloads and
// whole artifacts reach gigabytes, and every byte is written before it is read. The
// bytes may begin a few bytes into the allocation, so that a chosen offset of them lies
// on a 4-byte boundary (where an artifact's payload of float32 words starts).
struct FreeBytes {
    std::uint64_t allocation_nbytes = 0;  // what allocate_large_bytes was asked for
    void operator()(std::uint8_t* data) const;
};
struct ArtifactBytes {
    std::unique_ptr<std::uint8_t[], FreeBytes> allocation;
    std::uint64_t lead_nbytes = 0;  // bytes of the allocation before the first byte
    std::uint64_t nbytes = 0;
    std::uint8_t* data() const { return allocation.get() + lead_nbytes; }
    std::span<const std::uint8_t> view() const { return {data(), static_cast<std::size_t>(nbytes)}; }
    std::span<std::uint8_t> view() { return {data(), static_cast<std::size_t>(nbytes)}; }
};
// False when the host does not give the memory (never stops the process). Zero bytes
// allocate nothing. Byte `aligned_offset` of the result lies on a 4-byte boundary; the
// allocation is at most 3 bytes larger than nbytes for that.
bool allocate_artifact_bytes(std::uint64_t nbytes, ArtifactBytes& out, std::uint64_t aligned_offset = 0);

// Moves the bytes inside their allocation so that byte `aligned_offset` lies on a 4-byte
// boundary (the allocation always has room for it).
void realign_artifact_bytes(ArtifactBytes& bytes, std::uint64_t aligned_offset);

// [start, end) of one carrier inside the payload.
struct PayloadRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t nbytes() const { return end - start; }
};

// The facts of one artifact: what a publication returns, what a reader holds for a
// verified artifact and what the forecast receipt prints.
struct PublishedForecastArtifact {
    std::string contract_sha256;
    std::string artifact_sha256;
    std::string header_sha256;
    std::string payload_sha256;
    std::string model_time_f64_bits;
    std::string dt_f64_bits;
    std::uint64_t artifact_nbytes = 0;
    std::uint64_t payload_nbytes = 0;
    std::uint64_t array_count = 0;
    std::uint64_t scalar_count = 0;
    std::uint64_t blob_count = 0;
    std::uint64_t step = 0;
    ArtifactKind kind = ArtifactKind::checkpoint;
};
