#pragma once

// The steps shared by the two reader profiles.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/artifact_kind.h"
#include "forecast/artifact_reader.h"
#include "forecast/forecast_contract.h"
#include "json/json.h"

enum class ReaderProfile : std::uint8_t { checkpoint, kind_generic };

// The envelope and the header up to its fixed texts: length, magic, header length,
// canonical JSON, the fifteen keys, the fixed and kind-dependent texts.
struct CheckedHeader {
    JsonValue header;
    std::uint64_t header_nbytes = 0;
};
Result<CheckedHeader> check_artifact_header(std::span<const std::uint8_t> bytes, ArtifactKind kind,
                                            std::string_view path);

// The embedded contract: key sets, its canonical digest D, `contract_sha256` equal to D,
// D equal to the expected digest (when one is given), the parse and the reproduce rule.
Result<PeekedForecastContract> pin_embedded_contract(const JsonValue& header,
                                                     std::optional<std::string_view> expected_contract_sha256);

// Everything after the contract pin: clock, scalars, payload size, the payload
// verification with its workers, the digest comparisons in the profile's order, and the
// frame check of the decoded carriers. The result owns the file bytes and views them.
Result<ForecastArtifact> decode_verified_payload(ArtifactBytes file_bytes, const CheckedHeader& header,
                                                 const ForecastContract& contract, std::string contract_sha256,
                                                 ArtifactKind kind, ReaderProfile profile);

// Reads a file whole after the file checks and the admission, into a buffer whose
// payload (as the prefix declares it) starts on a 4-byte boundary.
Result<ArtifactBytes> read_admitted_artifact_file(std::string_view path);

// Where the payload of these artifact bytes starts if their prefix is right; 0 when the
// prefix is missing or its header length leaves no payload.
std::uint64_t declared_payload_offset(std::span<const std::uint8_t> bytes);
