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
// verification with its three workers, the digest comparisons in the profile's order,
// and the frame check of the decoded carriers.
Result<ForecastArtifact> decode_verified_payload(std::span<const std::uint8_t> bytes, const CheckedHeader& header,
                                                 const ForecastContract& contract, std::string contract_sha256,
                                                 ArtifactKind kind, ReaderProfile profile);
