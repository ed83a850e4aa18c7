/*
 * Restores a published pair into a new directory, holding two raw arenas together with a manifest
 * and a receipt. restore_pair inspects the pair, refuses a taken destination, names the staging
 * sibling, and hands write_restore_directory the open staging directory. That function writes the
 * checkpoint arena, then reads it back on a worker thread while the history arena is written. Both
 * read-back digests must equal the raw digests recorded in the pair before the manifest and
 * receipt are written and the staging inventory is checked. The result leaves the publish callback
 * through a variable captured by reference.
 */
#include "child_post_step/pair_restore.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <thread>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"
#include "base/staged_directory.h"
#include "child_post_step/pair_file_readers.h"
#include "child_post_step/pair_publish.h"
#include "forecast/scoped_worker.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

// The exact inventory the staging directory must hold: an extra or a missing name fails the
// restore.
constexpr std::array<std::string_view, 4> restore_files{restored_checkpoint_arena_file, restored_history_arena_file,
                                                        pair_manifest_file, pair_receipt_file};

std::string in_staging(const std::string& staging_path, std::string_view file) {
    return staging_path + "/" + std::string(file);
}

// Writes both arenas and reads each back; the checkpoint's read-back runs on a worker
// while the history arena is written.
struct ArenaDigests {
    Result<std::string> checkpoint;
    Result<std::string> history;
};

// The checkpoint arena is fully written and synced before the worker starts, so the worker hashes
// a finished file by its path.
Result<ArenaDigests> write_and_read_back_arenas(int staging_fd, const std::string& staging_path,
                                                const InspectedPair& inspected) {
    if (Result<void> r = write_arena_file(staging_fd, restored_checkpoint_arena_file, inspected.checkpoint.arrays);
        !r) {
        return fail(r.error());
    }
    WorkerSlot<Result<std::string>> checkpoint;
    std::jthread reading = start_worker(checkpoint, [path = in_staging(staging_path, restored_checkpoint_arena_file)] {
        return sha256_file_streaming(path);
    });
    const Result<void> written = write_arena_file(staging_fd, restored_history_arena_file, inspected.history.arrays);
    // The worker is joined before the history write's outcome is examined, so it never outlives
    // this function. The history digest starts as a failure and is only filled in once that write
    // has succeeded.
    ArenaDigests digests{join_worker_or_stop(reading, checkpoint, "restore read-back thread"),
                         fail("the history arena was not read back")};
    if (!written) return fail(written.error());
    digests.history = sha256_file_streaming(in_staging(staging_path, restored_history_arena_file));
    return digests;
}

}  // namespace

// The combination of O_EXCL and O_NOFOLLOW refuses an existing name or a link. The carriers are
// written back to back in span order, and the file is synced once after the last of them.
Result<void> write_arena_file(int directory_fd, std::string_view name, std::span<const ArrayCarrier> carriers) {
    const OwnedDescriptor file(
        ::openat(directory_fd, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0) return io_failure(errno);
    // On a little-endian host the words are their file bytes: each carrier goes out in
    // one call, straight from the verified artifact's buffer.
    for (const ArrayCarrier& carrier : carriers) {
        const std::span<const std::uint8_t> bytes = carrier_bytes(carrier);
        const WriteOutcome written = write_all_fd(file.fd, bytes.data(), bytes.size());
        // A write that makes no progress is treated as an I/O failure, the same as one that
        // returns an errno.
        if (written.error_number != 0 || written.wrote_zero) return fail(io_error_text(write_outcome_text(written)));
    }
    if (const int error_number = fsync_retrying(file.fd); error_number != 0) return io_failure(error_number);
    return {};
}

Result<RestoreFacts> write_restore_directory(int staging_fd, const std::string& staging_path,
                                             const InspectedPair& inspected) {
    const PairReceiptFacts& facts = inspected.facts;
    Result<ArenaDigests> arenas = write_and_read_back_arenas(staging_fd, staging_path, inspected);
    if (!arenas) return fail(std::move(arenas.error()));
    if (!arenas->checkpoint) return fail(std::move(arenas->checkpoint.error()));
    if (!arenas->history) return fail(std::move(arenas->history.error()));
    // The restored arenas must be bit-identical to the raw arenas the pair recorded; a digest
    // mismatch in either one refuses the whole restore.
    if (*arenas->checkpoint != facts.checkpoint_raw_sha256 || *arenas->history != facts.history_raw_sha256) {
        return fail("child restored arena changed raw bits");
    }
    // The manifest and receipt digests stay empty until their texts exist.
    RestoreFacts restored{*arenas->checkpoint, *arenas->history, "", "", facts.domain.family, facts.step};
    const std::string manifest = json_to_canonical_string(restore_manifest_json(
        facts.domain.family,
        arena_layout_json(inspected.checkpoint, restored_checkpoint_arena_file, restored.checkpoint_arena_sha256),
        arena_layout_json(inspected.history, restored_history_arena_file, restored.history_arena_sha256),
        facts.checkpoint.artifact_sha256, facts.history.artifact_sha256, facts.manifest_sha256, facts.step));
    // The digest is taken from the canonical text that is written, and it is set before the
    // receipt is built from restored, so the receipt can carry it.
    restored.manifest_sha256 = sha256_hex(manifest);
    if (Result<void> r = write_new_file_synced(in_staging(staging_path, pair_manifest_file), manifest); !r) {
        return fail(r.error());
    }
    const std::string receipt = json_to_canonical_string(restore_receipt_json(restored, facts.manifest_sha256));
    restored.receipt_sha256 = sha256_hex(receipt);
    if (Result<void> r = write_new_file_synced(in_staging(staging_path, pair_receipt_file), receipt); !r) {
        return fail(r.error());
    }
    // This runs after all four files are written, so it catches anything missing or added in the
    // staging directory.
    if (Result<void> r = check_directory_inventory(staging_path, restore_files, "child post-step restore"); !r) {
        return fail(r.error());
    }
    return restored;
}

Result<RestoreFacts> restore_pair(const ChildPairSource& source, std::string_view pair_directory,
                                  std::string_view destination, const PairPins& pins, const PairDomain& domain,
                                  const std::function<void()>& after_inspection) {
    const Result<InspectedPair> inspected = inspect_pair_artifacts(source, pair_directory, pins, domain);
    if (!inspected) return fail(inspected.error());
    // The hook runs after the pair has been checked and before the destination is looked at or
    // anything is created.
    if (after_inspection) after_inspection();
    const StagedDestinationTexts texts{
        [](std::string_view shown) {
            return "refusing to replace child post-step restore destination " + std::string(shown);
        },
        [](std::string_view) { return std::string("child restore output parent does not exist"); },
        "child output requires a UTF-8 name"};
    // The destination is checked before a staging name is taken or anything is written, so a taken
    // destination leaves the filesystem untouched.
    if (Result<StagedDestination> target = check_staged_destination(destination, texts); !target) {
        return fail(std::move(target.error()));
    }
    const Result<PairStaging> staging = pair_staging_path(destination);
    if (!staging) return fail(staging.error());
    // Starts as a failure, so if the callback never runs the restore still reports an error
    // instead of empty facts.
    Result<RestoreFacts> restored = fail("the restore directory was not written");
    const Result<void> published =
        publish_staged_directory({staging->parent, staging->name}, staging->staging_name,
                                 [&](int staging_fd, const std::string& staging_path) -> Result<void> {
                                     // The callback's only channel for the facts is this captured
                                     // variable; its failure is also returned so that publishing
                                     // stops.
                                     restored = write_restore_directory(staging_fd, staging_path, *inspected);
                                     if (!restored) return fail(restored.error());
                                     return {};
                                 });
    if (!published) return fail(published.error());
    return restored;
}

}  // namespace child_post_step
