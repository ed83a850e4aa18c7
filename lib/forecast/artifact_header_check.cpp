// Envelope, canonical header and embedded contract of an artifact held in memory.
#include <algorithm>
#include <string>

#include "base/messages.h"
#include "forecast/artifact_container.h"
#include "forecast/artifact_reader_internal.h"
#include "forecast/forecast_json_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

std::uint64_t read_u64_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

Result<std::string_view> envelope_header(std::span<const std::uint8_t> bytes, ArtifactKind kind,
                                         std::string_view path) {
    const ArtifactKindInfo& info = artifact_kind_info(kind);
    if (bytes.size() < forecast_prefix_nbytes) {
        return fail(display_word(path_display(path)) + " is too short for a " + std::string(info.kind_word) +
                    " envelope");
    }
    if (!std::equal(info.magic.begin(), info.magic.end(), bytes.begin())) {
        return fail(display_word(path_display(path)) + " magic does not identify a " + std::string(info.kind_word) +
                    " artifact");
    }
    const std::uint64_t header_nbytes = read_u64_le(bytes.subspan(8, 8));
    if (header_nbytes > forecast_header_max_nbytes) {
        return fail("forecast header length " + std::to_string(header_nbytes) + " exceeds " +
                    std::to_string(forecast_header_max_nbytes));
    }
    if (header_nbytes > bytes.size() - forecast_prefix_nbytes) {
        return fail("forecast header length extends past the artifact");
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + forecast_prefix_nbytes,
                            static_cast<std::size_t>(header_nbytes));
}

Result<void> check_fixed_texts(const JsonValue& header, ArtifactKind kind) {
    const ArtifactKindInfo& info = artifact_kind_info(kind);
    const std::pair<std::string_view, std::string_view> fixed[] = {
        {"schema", info.header_schema},
        {"authority_sha256", forecast_authority_sha256()},
        {"capability", info.capability},
        {"claim_limit", info.claim_limit},
        {"live_state_wiring", forecast_live_state_wiring_text},
        {"representation", forecast_representation_text},
    };
    for (const auto& [key, text] : fixed) {
        if (Result<void> r = require_string_field_equals(header, key, text, "forecast header"); !r) return r;
    }
    return {};
}

}  // namespace

Result<CheckedHeader> check_artifact_header(std::span<const std::uint8_t> bytes, ArtifactKind kind,
                                            std::string_view path) {
    const Result<std::string_view> header_text = envelope_header(bytes, kind, path);
    if (!header_text) return fail(header_text.error());
    Result<JsonValue> header = parse_canonical_json(*header_text);
    if (!header) return with_context("forecast header JSON is invalid", header.error());
    if (json_to_canonical_string(*header) != *header_text) {
        return fail("forecast header is not canonical sorted-key compact UTF-8 JSON");
    }
    if (Result<void> r = json_object_with_keys(*header, forecast_header_keys, "forecast header"); !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_fixed_texts(*header, kind); !r) return fail(r.error());
    return CheckedHeader{std::move(*header), header_text->size()};
}

Result<PeekedForecastContract> pin_embedded_contract(const JsonValue& header,
                                                     std::optional<std::string_view> expected_contract_sha256) {
    const JsonValue& contract_json = checked_member(header, "contract");
    if (Result<void> r = check_contract_key_sets(contract_json); !r) return fail(r.error());
    // The digest of the text as it stands, before anything is parsed out of it.
    std::string digest = sha256_hex(json_to_canonical_string(contract_json));
    if (Result<void> r = require_string_field_equals(header, "contract_sha256", digest, "forecast header"); !r) {
        return fail(r.error());
    }
    if (expected_contract_sha256 && digest != *expected_contract_sha256) {
        return fail("forecast artifact contract SHA-256 is " + digest + "; independently expected " +
                    std::string(*expected_contract_sha256));
    }
    Result<ForecastContract> contract = parse_forecast_contract(contract_json);
    if (!contract) return fail(contract.error());
    if (forecast_contract_sha256(*contract) != digest) return fail(contract_sha256_mismatch_error());
    return PeekedForecastContract{std::move(digest), std::move(*contract)};
}

Result<PeekedForecastContract> peek_forecast_contract(std::span<const std::uint8_t> artifact_bytes, ArtifactKind kind,
                                                      std::string_view path) {
    const Result<CheckedHeader> header = check_artifact_header(artifact_bytes, kind, path);
    if (!header) return fail(header.error());
    return pin_embedded_contract(header->header, std::nullopt);
}
