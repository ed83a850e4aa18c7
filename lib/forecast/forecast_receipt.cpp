/*
 * Builds the forecast receipt as canonical JSON from the facts of one publication. The artifact
 * kind chooses the capability, the kind word and the header schema. The other members are copied
 * from the facts, or are fixed texts.
 */
#include "forecast/forecast_receipt.h"

#include "json/json.h"

namespace {

// This text is the same in every receipt. It describes the write procedure, so a receipt records
// how the file was put in place.
constexpr std::string_view atomic_write_contract_text =
    "create-new same-directory temporary file, write_all, sync_all, create-new hard-link publish, unlink owned "
    "temporary; target is never overwritten";

}  // namespace

// The step is written with json_u64, so the full unsigned 64-bit range survives; the test prints
// UINT64_MAX.
std::string forecast_receipt_json(const PublishedForecastArtifact& facts) {
    const ArtifactKindInfo& info = artifact_kind_info(facts.kind);
    return json_to_canonical_string(json_object({
        {"arrays", json_u64(facts.array_count)},
        {"artifact_nbytes", json_u64(facts.artifact_nbytes)},
        {"artifact_sha256", json_string(facts.artifact_sha256)},
        {"atomic_write_contract", json_string(std::string(atomic_write_contract_text))},
        {"capability", json_string(std::string(info.capability))},
        {"component_blobs", json_u64(facts.blob_count)},
        {"contract_sha256", json_string(facts.contract_sha256)},
        {"dt_f64_bits", json_string(facts.dt_f64_bits)},
        {"header_sha256", json_string(facts.header_sha256)},
        {"kind", json_string(std::string(info.kind_word))},
        {"live_state_wiring", json_string(std::string(forecast_live_state_wiring_text))},
        {"model_time_f64_bits", json_string(facts.model_time_f64_bits)},
        {"payload_nbytes", json_u64(facts.payload_nbytes)},
        {"payload_sha256", json_string(facts.payload_sha256)},
        {"scheduler_scalars", json_u64(facts.scalar_count)},
        {"schema", json_string("nimbrel-cm1.forecast-vorn-receipt/v1")},
        {"snapshot_schema", json_string(std::string(info.header_schema))},
        {"step", json_u64(facts.step)},
    }));
}

// A reader result carries the same facts struct. Its receipt therefore matches the publisher's
// receipt when the facts agree, and the read-back test depends on this.
std::string forecast_receipt_json(const ForecastArtifact& artifact) { return forecast_receipt_json(artifact.facts); }
