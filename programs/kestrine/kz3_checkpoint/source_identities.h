#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json.h"

// The eight digests that identify the sealed source products a forecast started from.
// Only the two built-in tuples, "legacy" and "f02-roi", are ever accepted.
struct SourceIdentities {
    std::string product_manifest_sha256;
    std::string product_payload_sha256;
    std::string product_source_artifact_sha256;
    std::string product_source_contract_sha256;
    std::string geopotential_manifest_sha256;
    std::string geopotential_payload_sha256;
    std::string geopotential_receipt_sha256;
    std::string geopotential_source_restart_sha256;
    friend bool operator==(const SourceIdentities&, const SourceIdentities&) = default;
};

SourceIdentities legacy_source_identities();
SourceIdentities f02_roi_source_identities();

// Without a path: the legacy table, unchecked. With one: the kz3.forecast-source-identities/v1
// document, which must hold exactly one of the two tables.
Result<SourceIdentities> load_source_identities(std::optional<std::string_view> path);

// Reads a `source` object (label "KZ3 source") and checks its tuple.
Result<SourceIdentities> parse_source_object(const JsonValue& source);
Result<SourceIdentities> check_source_identity_tuple(SourceIdentities tuple);

JsonValue source_identities_to_json(const SourceIdentities& identities);
std::string source_identities_document(const SourceIdentities& identities);
