#include "kz3_checkpoint/checkpoint_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/staged_directory.h"
#include "forecast/artifact_encoder.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

namespace {

struct ArenaWrite {
    std::vector<RestoredCarrier> carriers;
    std::uint64_t nbytes = 0;
    std::string sha256;
};

// The carriers are written straight from the verified buffer (on a little-endian host
// the words already are the file's bytes) while scoped workers hash the same bytes: each
// carrier and the whole arena, so the digests are ready when the writes are.
Result<ArenaWrite> write_arena(int fd, const ForecastArtifact& artifact) {
    const std::size_t count = std::min(artifact.contract.array_specs.size(), artifact.arrays.size());
    std::vector<std::span<const std::uint8_t>> pieces;
    for (std::size_t i = 0; i < count; ++i)
        pieces.push_back(carrier_bytes(artifact.arrays[i]));
    WorkerSlot<PayloadDigests> digests;
    std::jthread hashing = start_worker(digests, [&pieces] { return hash_payload_pieces(pieces); });
    ArenaWrite arena;
    for (std::size_t i = 0; i < count; ++i) {
        const ArraySpec& spec = artifact.contract.array_specs[i];
        if (artifact.arrays[i].name != spec.name) return fail("KZ3 restore array order changed");
        const WriteOutcome written = write_all_fd(fd, pieces[i].data(), pieces[i].size());
        if (written.error_number != 0 || written.wrote_zero) return fail(io_error_text(write_outcome_text(written)));
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, kz3_carrier_bytes);
        if (!nbytes) return fail(nbytes.error());
        arena.carriers.push_back({spec.name, spec.shape, {}, arena.nbytes, *nbytes});
        if (__builtin_add_overflow(arena.nbytes, *nbytes, &arena.nbytes)) return fail("KZ3 restore offset overflows");
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(io_error_text(os_error_text(errno)));
    }
    PayloadDigests hashed = join_worker_or_stop(hashing, digests, "restore SHA-256 thread");
    for (std::size_t i = 0; i < arena.carriers.size(); ++i)
        arena.carriers[i].sha256 = std::move(hashed.range_sha256s[i]);
    arena.sha256 = std::move(hashed.payload_sha256);
    return arena;
}

// Fills the staging directory; the caller removes it on any failure.
Result<RestoreOutcome> fill_staging(const CheckpointInspection& inspection, int staging_fd,
                                    const std::string& staging_path) {
    const ForecastArtifact& artifact = inspection.artifact;
    const int arena_fd = ::openat(staging_fd, std::string(restore_arena_file_name).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (arena_fd < 0) return fail(io_error_text(os_error_text(errno)));
    const OwnedDescriptor arena_file(arena_fd);  // closes the descriptor on every path
    const Result<ArenaWrite> arena = write_arena(arena_fd, artifact);
    if (!arena) return fail(arena.error());
    const Result<std::uint64_t> total = total_array_nbytes(artifact.contract.array_specs, kz3_carrier_bytes);
    if (arena->sha256 != inspection.raw_arena_sha256)
        return fail("KZ3 restored arena differs from checkpoint identity");
    if (!total) return fail(total.error());
    if (*total != arena->nbytes) return fail("KZ3 restored arena differs from checkpoint identity");
    const std::string manifest = json_to_canonical_string(
        restore_manifest_document(inspection, arena->carriers, arena->carriers.size(), arena->nbytes, arena->sha256));
    if (Result<void> r = write_new_file_synced(staging_path + "/manifest.json", manifest); !r) return fail(r.error());
    const RestoreOutcome outcome{artifact.facts.artifact_sha256,
                                 forecast_contract_sha256(artifact.contract),
                                 sha256_hex(manifest),
                                 arena->sha256,
                                 manifest.size(),
                                 arena->nbytes,
                                 arena->carriers.size(),
                                 artifact.clock.step};
    if (Result<void> r = write_new_file_synced(staging_path + "/receipt.json", restore_receipt_json(outcome)); !r) {
        return fail(r.error());
    }
    const Result<std::set<std::string>> names = read_directory_names(staging_path);
    if (!names) return fail(names.error());
    const std::set<std::string> expected{std::string(restore_arena_file_name), "manifest.json", "receipt.json"};
    if (*names != expected) return fail("KZ3 restore directory inventory changed");
    return outcome;
}

}  // namespace

Result<RestoreOutcome> restore_forecast_checkpoint(const CheckpointInspection& inspection,
                                                   std::string_view destination) {
    const StagedDestinationTexts texts{
        [](std::string_view shown) { return "refusing to replace KZ3 restore destination " + std::string(shown); },
        [](std::string_view shown) { return "KZ3 restore parent does not exist: " + std::string(shown); },
        "KZ3 restore destination needs a UTF-8 file name"};
    const Result<StagedDestination> target = check_staged_destination(destination, texts);
    if (!target) return fail(target.error());
    const Result<std::string> staging_name = timed_staging_directory_name(target->name);
    if (!staging_name) return fail(staging_name.error());
    Result<RestoreOutcome> outcome;
    const Result<void> published =
        publish_staged_directory(*target, *staging_name, [&](int staging_fd, const std::string& staging_path) {
            outcome = fill_staging(inspection, staging_fd, staging_path);
            return outcome ? Result<void>{} : fail(outcome.error());
        });
    if (!published) return fail(published.error());
    return outcome;
}
