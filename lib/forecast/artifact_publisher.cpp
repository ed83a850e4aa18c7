#include "forecast/artifact_publisher.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_publish.h"
#include "base/messages.h"
#include "forecast/artifact_encoder.h"
#include "parallelism/scoped_worker.h"

namespace {

// Ranges of the file in write order, as the shared publication steps take them.
std::vector<std::string_view> file_ranges(const EncodedForecastArtifact& encoded) {
    std::vector<std::string_view> ranges;
    for (const std::span<const std::uint8_t> range : artifact_file_ranges(encoded))
        ranges.emplace_back(reinterpret_cast<const char*>(range.data()), range.size());
    return ranges;
}

Result<void> check_target_and_write(const EncodedForecastArtifact& encoded, std::string_view target) {
    const std::string target_text = display_word(path_display(target));
    const std::string target_z(target);
    struct stat status {};
    if (::stat(target_z.c_str(), &status) == 0) {
        return fail("snapshot output already exists and will not be overwritten: " + target_text);
    }
    const std::optional<PublishTargetParts> parts = split_publish_target(target);
    if (!parts) return fail("snapshot output has no parent directory: " + target_text);
    if (::stat(parts->parent.c_str(), &status) != 0) {
        return fail("cannot inspect snapshot output directory " + display_word(path_display(parts->parent)) + ": " +
                    os_error_text(errno));
    }
    if (!S_ISDIR(status.st_mode))
        return fail("snapshot output parent is not a directory: " + display_word(path_display(parts->parent)));
    if (parts->file_name == ".." || parts->file_name == ".") return fail("snapshot output must name a file");
    Result<PublishTemporary> temporary = reserve_publish_temporary(parts->parent, parts->file_name);
    if (!temporary) return fail(std::move(temporary.error()));
    if (Result<void> r = publish_temporary(*temporary, file_ranges(encoded), target, parts->parent); !r) {
        return fail("atomic snapshot publish to " + target_text +
                    " failed without overwriting the target: " + r.error());
    }
    return {};
}

}  // namespace

Result<PublishedForecastArtifact> publish_forecast_artifact_of_kind(std::string_view target_path,
                                                                    const ForecastContract& contract,
                                                                    const ForecastFrame& frame, ArtifactKind kind) {
    Result<EncodedForecastArtifact> encoded = encode_forecast_artifact_of_kind(contract, frame, kind);
    if (!encoded) return fail(encoded.error());
    WorkerSlot<std::string> artifact_slot;
    std::jthread artifact_worker = start_worker(artifact_slot, [&encoded] { return hash_artifact_timed(*encoded); });
    const Result<void> written = check_target_and_write(*encoded, target_path);
    const std::string artifact_sha256 = join_worker_or_stop(artifact_worker, artifact_slot, "artifact SHA-256 thread");
    if (!written) return fail(written.error());
    PublishedForecastArtifact published = std::move(encoded->facts);
    published.artifact_sha256 = artifact_sha256;
    return published;
}

Result<PublishedForecastArtifact> publish_forecast_artifact(std::string_view target_path,
                                                            const ForecastContract& contract,
                                                            const ForecastFrame& frame) {
    return publish_forecast_artifact_of_kind(target_path, contract, frame, ArtifactKind::checkpoint);
}
