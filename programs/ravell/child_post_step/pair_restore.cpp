#include "child_post_step/pair_restore.h"

#include <array>
#include <thread>
#include <vector>

#include "base/new_file.h"
#include "base/staged_directory.h"
#include "child_post_step/pair_file_readers.h"
#include "child_post_step/pair_publish.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

constexpr std::array<std::string_view, 4> restore_files{restored_checkpoint_arena_file, restored_history_arena_file,
                                                        pair_manifest_file, pair_receipt_file};

// On a little-endian host the words are their file bytes: each carrier goes out in one
// call, straight from the verified artifact's buffer.
Result<void> write_carriers(int staging_fd, std::string_view name, std::span<const ArrayCarrier> carriers) {
    std::vector<std::string_view> pieces;
    for (const ArrayCarrier& carrier : carriers) {
        const std::span<const std::uint8_t> bytes = carrier_bytes(carrier);
        pieces.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return write_arena_file(staging_fd, name, pieces);
}

// Writes both arenas and reads each back; the checkpoint's read-back runs on a worker
// while the history arena is written.
struct ArenaDigests {
    Result<std::string> checkpoint;
    Result<std::string> history;
};

Result<ArenaDigests> write_and_read_back_arenas(int staging_fd, const std::string& staging_path,
                                                const InspectedPair& inspected) {
    if (Result<void> r = write_carriers(staging_fd, restored_checkpoint_arena_file, inspected.checkpoint.arrays); !r) {
        return fail(r.error());
    }
    WorkerSlot<Result<std::string>> checkpoint;
    std::jthread reading = start_worker(checkpoint, [path = in_staging(staging_path, restored_checkpoint_arena_file)] {
        return sha256_file_streaming(path);
    });
    const Result<void> written = write_carriers(staging_fd, restored_history_arena_file, inspected.history.arrays);
    ArenaDigests digests{join_worker_or_stop(reading, checkpoint, "restore read-back thread"),
                         fail("the history arena was not read back")};
    if (!written) return fail(written.error());
    digests.history = sha256_file_streaming(in_staging(staging_path, restored_history_arena_file));
    return digests;
}

}  // namespace

Result<RestoreFacts> write_restore_directory(int staging_fd, const std::string& staging_path,
                                             const InspectedPair& inspected) {
    const PairReceiptFacts& facts = inspected.facts;
    Result<ArenaDigests> arenas = write_and_read_back_arenas(staging_fd, staging_path, inspected);
    if (!arenas) return fail(std::move(arenas.error()));
    if (!arenas->checkpoint) return fail(std::move(arenas->checkpoint.error()));
    if (!arenas->history) return fail(std::move(arenas->history.error()));
    if (*arenas->checkpoint != facts.checkpoint_raw_sha256 || *arenas->history != facts.history_raw_sha256) {
        return fail("child restored arena changed raw bits");
    }
    RestoreFacts restored{.checkpoint_arena_sha256 = *arenas->checkpoint,
                          .history_arena_sha256 = *arenas->history,
                          .manifest_sha256 = {},
                          .receipt_sha256 = {},
                          .family = facts.domain.family,
                          .step = facts.step};
    const std::string manifest = json_to_canonical_string(restore_manifest_json(
        facts.domain.family,
        arena_layout_json(inspected.checkpoint, restored_checkpoint_arena_file, restored.checkpoint_arena_sha256),
        arena_layout_json(inspected.history, restored_history_arena_file, restored.history_arena_sha256),
        facts.checkpoint.artifact_sha256, facts.history.artifact_sha256, facts.manifest_sha256, facts.step));
    restored.manifest_sha256 = sha256_hex(manifest);
    if (Result<void> r = write_new_file_synced_at(staging_fd, pair_manifest_file, manifest); !r) {
        return fail(r.error());
    }
    const std::string receipt = json_to_canonical_string(restore_receipt_json(restored, facts.manifest_sha256));
    restored.receipt_sha256 = sha256_hex(receipt);
    if (Result<void> r = write_new_file_synced_at(staging_fd, pair_receipt_file, receipt); !r) {
        return fail(r.error());
    }
    return restored;
}

Result<RestoreFacts> restore_inspected_pair(const InspectedPair& inspected, std::string_view destination) {
    Result<RestoreFacts> restored = fail("the restore directory was not written");
    const StagedRestore restore{
        .texts = {[](std::string_view shown) {
                      return "refusing to replace child post-step restore destination " + std::string(shown);
                  },
                  [](std::string_view) { return std::string("child restore output parent does not exist"); },
                  "child output requires a UTF-8 name"},
        .staging_name = [&](const StagedDestination&) -> Result<std::string> {
            Result<PairStaging> staging = pair_staging_path(destination);
            if (!staging) return fail(std::move(staging.error()));
            return std::move(staging->staging_name);
        },
        .fill = [&](int staging_fd, const std::string& staging_path) -> Result<void> {
            restored = write_restore_directory(staging_fd, staging_path, inspected);
            if (!restored) return fail(restored.error());
            return {};
        },
        .check_before_move =
            [](int staging_fd) {
                return check_directory_inventory_at(staging_fd, restore_files, "child post-step restore");
            },
    };
    if (Result<void> r = restore_into_staged_directory(destination, restore); !r) return fail(r.error());
    return restored;
}

Result<RestoreFacts> restore_pair(const ChildPairSource& source, std::string_view pair_directory,
                                  std::string_view destination, const PairPins& pins, const PairDomain& domain,
                                  const std::function<void()>& after_inspection) {
    const Result<InspectedPair> inspected = inspect_pair_artifacts(source, pair_directory, pins, domain);
    if (!inspected) return fail(inspected.error());
    if (after_inspection) after_inspection();
    return restore_inspected_pair(*inspected, destination);
}

}  // namespace child_post_step
