// Envelope, canonical header and embedded contract of an artifact held in memory.
#include <algorithm>
#include <string>

#include "base/messages.h"
#include "forecast/artifact_container.h"
#include "forecast/artifact_reader_internal.h"
#include "forecast/forecast_json_internal.h"
#include "forecast/sealed_envelope.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// Checks six header strings in a fixed order, and the first one that differs from its kind's text
// or the shared text is the error returned.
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

// Checks run in a fixed order: the sealed envelope (magic, kind word, size limit) first, then the
// exact key set, then the fixed texts. On success it returns the parsed header with its text
// length.
Result<CheckedHeader> check_artifact_header(std::span<const std::uint8_t> bytes, ArtifactKind kind,
                                            std::string_view path) {
    const ArtifactKindInfo& info = artifact_kind_info(kind);
    const SealedEnvelopeFormat format{
        std::string_view(reinterpret_cast<const char*>(info.magic.data()), info.magic.size()), info.kind_word,
        "forecast", forecast_header_max_nbytes};
    Result<SealedHeader> sealed = sealed_envelope_header(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), format, path);
    if (!sealed) return fail(std::move(sealed.error()));
    if (Result<void> r = json_object_with_keys(sealed->header, forecast_header_keys, "forecast header"); !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_fixed_texts(sealed->header, kind); !r) return fail(r.error());
    return CheckedHeader{std::move(sealed->header), sealed->text.size()};
}

// The contract is pinned three times. The digest of its canonical text must equal the header's
// contract_sha256 and any expected value the caller supplies. After parsing, the contract's own
// digest must equal it again, which refuses a contract whose parsed form would not reproduce the
// digest.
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

// Reads the contract without an expected digest, so only the artifact's internal consistency is
// checked.
Result<PeekedForecastContract> peek_forecast_contract(std::span<const std::uint8_t> artifact_bytes, ArtifactKind kind,
                                                      std::string_view path) {
    const Result<CheckedHeader> header = check_artifact_header(artifact_bytes, kind, path);
    if (!header) return fail(header.error());
    return pin_embedded_contract(header->header, std::nullopt);
}
