// The digest verdicts of one read, in each profile's order, and the verified artifact:
// its carriers become views of the buffer it owns.
#include <string>
#include <utility>

#include "base/messages.h"
#include "forecast/artifact_reader_internal.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// The planned entries' digests in payload order, then the first layout rule broken after
// them: exactly the order of a reader that checks each entry's layout and digest in turn.
Result<void> judge_entries(const PayloadPlan& plan, const PayloadPassDigests& digests) {
    for (std::size_t i = 0; i < plan.arrays.size(); ++i) {
        if (Result<void> r = require_string_field_equals(*plan.arrays[i].entry, "sha256", digests.array_sha256s[i],
                                                         "forecast array header");
            !r) {
            return r;
        }
    }
    for (std::size_t j = 0; j < plan.blobs.size(); ++j) {
        if (Result<void> r = require_string_field_equals(*plan.blobs[j].entry, "sha256", digests.blob_sha256s[j],
                                                         "forecast component header");
            !r) {
            return r;
        }
    }
    if (plan.layout_failure) return fail(*plan.layout_failure);
    return {};
}

// The checkpoint profile judges the payload digest before the entries; the kind-generic
// one reports the first entry fault before the payload digest.
Result<void> judge_digests(ReaderProfile profile, const PayloadPlan& plan, const PayloadPassDigests& digests) {
    if (!digests.worker_failure.empty()) return fail(digests.worker_failure);
    const auto payload_digest = [&] {
        return require_string_field_equals(plan.header.header, "payload_sha256", digests.payload_sha256,
                                           "forecast header");
    };
    if (profile == ReaderProfile::checkpoint) {
        if (Result<void> r = payload_digest(); !r) return r;
    }
    if (Result<void> r = judge_entries(plan, digests); !r) return r;
    return payload_digest();
}

}  // namespace

Result<ForecastArtifact> assemble_verified_artifact(ArtifactBytes file_bytes, PayloadPlan plan,
                                                    PayloadPassDigests digests, ArtifactKind kind,
                                                    ReaderProfile profile) {
    if (Result<void> r = judge_digests(profile, plan, digests); !r) return fail(r.error());
    // The carriers are views of the payload's words, so it must start on a 4-byte
    // boundary; the buffer was laid out for that unless the file changed between the
    // admission's look at its prefix and the read.
    realign_artifact_bytes(file_bytes, plan.payload_offset);
    const std::span<const std::uint8_t> bytes = std::as_const(file_bytes).view();
    const std::uint8_t* payload = bytes.data() + plan.payload_offset;
    ForecastArtifact artifact;
    artifact.facts =
        PublishedForecastArtifact{plan.contract_sha256,
                                  std::move(digests.artifact_sha256),
                                  sha256_hex(bytes.data() + forecast_prefix_nbytes, plan.header.header_nbytes),
                                  std::move(digests.payload_sha256),
                                  f64_bits_text(plan.clock.model_time_f64_bits),
                                  f64_bits_text(plan.clock.dt_f64_bits),
                                  bytes.size(),
                                  plan.payload_nbytes,
                                  plan.contract.array_specs.size(),
                                  plan.contract.scheduler_scalar_specs.size(),
                                  plan.contract.component_blob_specs.size(),
                                  plan.clock.step,
                                  kind};
    for (std::size_t i = 0; i < plan.arrays.size(); ++i) {
        const PayloadRange& range = plan.arrays[i].range;
        const auto* words = reinterpret_cast<const std::uint32_t*>(payload + range.start);
        artifact.arrays.push_back(ArrayCarrier{plan.contract.array_specs[i].name, {words, range.nbytes() / 4}});
    }
    for (std::size_t j = 0; j < plan.blobs.size(); ++j) {
        const ComponentBlobSpec& spec = plan.contract.component_blob_specs[j];
        const PayloadRange& range = plan.blobs[j].range;
        artifact.component_blobs.push_back(
            ComponentBlob{spec.name, spec.schema,
                          std::string_view(reinterpret_cast<const char*>(payload + range.start),
                                           static_cast<std::size_t>(range.nbytes()))});
    }
    artifact.clock = plan.clock;
    artifact.scheduler_scalars = std::move(plan.scheduler_scalars);
    artifact.array_sha256s = std::move(digests.array_sha256s);
    artifact.blob_sha256s = std::move(digests.blob_sha256s);
    artifact.array_word_scans = std::move(digests.array_word_scans);
    artifact.arena_sha256 = std::move(digests.arena_sha256);
    const Result<CheckedForecastFrame> frame = check_carriers_against_contract(
        plan.contract, artifact.arrays, artifact.scheduler_scalars, artifact.component_blobs, artifact.clock);
    if (!frame) return fail(frame.error());
    artifact.contract = std::move(plan.contract);
    artifact.file_bytes = std::move(file_bytes);
    return artifact;
}
