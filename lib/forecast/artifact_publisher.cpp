/*
 * Publishes an encoded forecast artifact as a new file and reports its SHA-256. The digest is
 * computed on a worker thread while the file's byte ranges are written through the shared publish
 * steps, which refuse to overwrite an existing target. snapshot_output_texts supplies the wording
 * for each of those steps' failures. The checkpoint entry point is the kind-specific one with the
 * checkpoint kind.
 */
#include "forecast/artifact_publisher.h"

#include "base/atomic_publish.h"
#include "base/messages.h"
#include "forecast/artifact_encoder.h"
#include "parallelism/scoped_worker.h"

namespace {

// Ranges of the file in write order, as the shared publication steps take them.
std::vector<std::string_view> file_ranges(const EncodedForecastArtifact& encoded) {
    // The views borrow the encoded artifact's bytes, so the artifact must outlive the write.
    std::vector<std::string_view> ranges;
    for (const std::span<const std::uint8_t> range : artifact_file_ranges(encoded))
        ranges.emplace_back(reinterpret_cast<const char*>(range.data()), range.size());
    return ranges;
}

// Links are followed, and a bare file name has no directory to look at: "./name" is the
// way to publish into the current directory.
constexpr NewFileTargetRules artifact_target_rules{TargetLinks::followed, BareName::without_parent};

}  // namespace

const NewFileTexts& snapshot_output_texts() {
    // Built once on first use and shared by every call.
    static const NewFileTexts texts{
        [](std::string_view target) {
            return "snapshot output already exists and will not be overwritten: " + std::string(target);
        },
        [](std::string_view target) { return "snapshot output has no parent directory: " + std::string(target); },
        [](std::string_view parent, std::string_view why) {
            return "cannot inspect snapshot output directory " + std::string(parent) + ": " + std::string(why);
        },
        [](std::string_view parent) { return "snapshot output parent is not a directory: " + std::string(parent); },
        "snapshot output must name a file",
        [](std::string_view temporary, std::string_view why) {
            return "cannot create atomic snapshot temporary " + std::string(temporary) + ": " + std::string(why);
        },
        [](std::string_view why) {
            return "could not reserve an atomic snapshot temporary after 64 collisions: " + std::string(why);
        },
        [](std::string_view target, std::string_view why) {
            return "atomic snapshot publish to " + std::string(target) +
                   " failed without overwriting the target: " + std::string(why);
        },
    };
    return texts;
}

Result<PublishedForecastArtifact> publish_forecast_artifact_of_kind(std::string_view target_path,
                                                                    const ForecastContract& contract,
                                                                    const ForecastFrame& frame, ArtifactKind kind) {
    Result<EncodedForecastArtifact> encoded = encode_forecast_artifact_of_kind(contract, frame, kind);
    if (!encoded) return fail(encoded.error());
    // Hashing starts before the write so the two overlap. The worker reads `encoded` by reference,
    // so `encoded` must stay alive and unmoved until the join.
    WorkerSlot<std::string> artifact_slot;
    std::jthread artifact_worker = start_worker(artifact_slot, [&encoded] { return hash_artifact_timed(*encoded); });
    const Result<void> written =
        publish_new_file(target_path, file_ranges(*encoded), artifact_target_rules, snapshot_output_texts());
    // The join comes before the write result is checked, so the worker is joined on both the
    // success and failure paths.
    const std::string artifact_sha256 = join_worker_or_stop(artifact_worker, artifact_slot, "artifact SHA-256 thread");
    if (!written) return fail(written.error());
    // The facts are moved out only after the worker has finished reading the encoded artifact.
    PublishedForecastArtifact published = std::move(encoded->facts);
    published.artifact_sha256 = artifact_sha256;
    return published;
}

Result<PublishedForecastArtifact> publish_forecast_artifact(std::string_view target_path,
                                                            const ForecastContract& contract,
                                                            const ForecastFrame& frame) {
    return publish_forecast_artifact_of_kind(target_path, contract, frame, ArtifactKind::checkpoint);
}
