/*
 * Publishes a child post-step pair directory holding a checkpoint artifact, a history artifact, a
 * manifest and a receipt. check_publication runs every check and reads both raw arenas before
 * anything is written. pair_to_write then wraps the checked arenas in two frames that view the
 * CheckedPair, so the CheckedPair must outlive them, which publish_pair guarantees by keeping it
 * on its stack across the publish call. publish_pair_directory writes everything into a counted
 * staging directory, checks its inventory against the four pair file names and then publishes it
 * under the requested name.
 */
#include "child_post_step/pair_publish.h"

#include <sys/stat.h>

#include <array>

#include "base/fatal.h"
#include "base/large_bytes.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "base/staged_directory.h"
#include "child_post_step/child_scheduler_record.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_file_readers.h"
#include "child_post_step/pair_publish_internal.h"
#include "forecast/artifact_publisher.h"
#include "forecast/raw_arena_read.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

// The exact four names the staging directory's inventory is checked against before it is
// published.
constexpr std::array<std::string_view, 4> pair_files{pair_checkpoint_file, pair_history_file, pair_manifest_file,
                                                     pair_receipt_file};

// True when a real family carries a ChildFullState, or when any other family carries some other
// alternative.
bool is_source_of(const ChildPairSource& source, PairFamily family) {
    return std::holds_alternative<ChildFullState>(source) == (family == PairFamily::real);
}

// Everything check_publication admitted, before anything exists on disk. The frames built
// from it view its arenas and texts, so it stays where it is while they live.
struct CheckedPair {
    ForecastContract checkpoint_contract;
    ForecastContract history_contract;
    ChildRawArena checkpoint;
    ChildRawArena history;
    std::string scheduler_extension;  // the bytes as read, admitted
    std::string scheduler_extension_sha256;
    std::string identity;  // the canonical text of the pair identity
    std::vector<SchedulerScalarValue> scalars;
};

// Where NEW_OUTPUT_DIR goes: nothing stands there yet and its parent is a directory.
Result<void> check_destination(std::string_view new_output_dir) {
    // Checked before any contract is built or arena read, so an occupied destination is refused
    // without reading the raw files.
    if (staged_destination_exists(new_output_dir)) {
        return fail("refusing to replace child post-step destination " + display_word(path_display(new_output_dir)));
    }
    struct stat parent_status {};
    const std::string parent = split_staged_destination(new_output_dir).parent;
    // stat follows symbolic links, so a link to a directory counts as a directory parent.
    if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode)) {
        return fail("child post-step output parent does not exist");
    }
    return {};
}

// Every check of a publication in its fixed order; the first refusal ends it.
Result<CheckedPair> check_publication(const PairPublication& p) {
    // A source that does not match its family is treated as a broken invariant and ends the
    // program, unlike the refusals that follow.
    if (!is_source_of(p.source, p.domain.family)) fatal_invariant("pair source does not belong to the pair family");
    if (Result<void> r = check_pair_domain(p.domain); !r) return fail(r.error());
    // The expected raw digests are checked only for form here. read_child_raw_arena compares them
    // with the bytes.
    if (!is_sha256_hex(p.checkpoint_raw_sha256)) {
        return fail("expected child checkpoint raw SHA-256 must be exactly 64 lower-case hexadecimal characters");
    }
    if (!is_sha256_hex(p.history_raw_sha256)) {
        return fail("expected child history raw SHA-256 must be exactly 64 lower-case hexadecimal characters");
    }
    if (Result<void> r = check_child_clock(p.clock, p.mass1); !r) return fail(r.error());
    Result<std::string> extension = parse_child_scheduler_extension(p.scheduler_extension);
    if (!extension) return fail(extension.error());
    if (Result<void> r = check_destination(p.new_output_dir); !r) return fail(r.error());
    Result<ForecastContract> checkpoint_contract = build_checkpoint_contract(p.domain, p.operator_manifest.sha256);
    if (!checkpoint_contract) return fail(checkpoint_contract.error());
    Result<ForecastContract> history_contract = build_history_contract(p.domain, p.operator_manifest.sha256);
    if (!history_contract) return fail(history_contract.error());
    // Each arena is read against its contract's specs and expected digest. Its carrier checks run
    // before the next arena is read.
    Result<ChildRawArena> checkpoint =
        read_child_raw_arena(p.checkpoint_raw, checkpoint_contract->array_specs, p.checkpoint_raw_sha256);
    if (!checkpoint) return fail(checkpoint.error());
    if (Result<void> r = check_child_checkpoint_carriers(*checkpoint); !r) return fail(r.error());
    Result<ChildRawArena> history =
        read_child_raw_arena(p.history_raw, history_contract->array_specs, p.history_raw_sha256);
    if (!history) return fail(history.error());
    if (Result<void> r = check_child_history_carriers(*history, p.domain.family); !r) return fail(r.error());
    // The accounting needs both arenas, so it comes only after each has passed its own checks.
    if (Result<void> r = check_child_arena_accounting(*checkpoint, *history, p.domain); !r) return fail(r.error());
    // The extension digest is taken over the bytes the parser returned, which are also the bytes
    // written as a component blob.
    std::string scheduler_extension_sha256 = sha256_hex(*extension);
    // The identity binds the domain, the source, the operator and extension digests, and both raw
    // digests.
    std::string identity = json_to_canonical_string(
        child_post_step_identity_json(p.domain, p.source, p.operator_manifest.sha256, scheduler_extension_sha256,
                                      p.checkpoint_raw_sha256, p.history_raw_sha256));
    // Derived from the same clock and mass1 that check_child_clock accepted above.
    Result<std::vector<SchedulerScalarValue>> scalars = child_scheduler_state(p.clock, p.mass1);
    if (!scalars) return fail(std::move(scalars.error()));
    return CheckedPair{.checkpoint_contract = std::move(*checkpoint_contract),
                       .history_contract = std::move(*history_contract),
                       .checkpoint = std::move(*checkpoint),
                       .history = std::move(*history),
                       .scheduler_extension = std::move(*extension),
                       .scheduler_extension_sha256 = std::move(scheduler_extension_sha256),
                       .identity = std::move(identity),
                       .scalars = std::move(*scalars)};
}

// Both frames around the checked arenas: the checkpoint's gets a copy of the scheduler
// scalars and the history's the originals, and each its own list of blobs.
PairToWrite pair_to_write(const PairPublication& p, CheckedPair& checked) {
    // Called once per frame, so each frame gets its own list of blobs built from the same inputs.
    const auto blobs = [&] {
        return pair_component_blobs(p.domain.family, p.source, checked.identity, p.operator_manifest.bytes,
                                    checked.scheduler_extension);
    };
    // A frame gets nullptr for its arena when the read left no file.
    const auto arena_of = [](const ChildRawArena& arena) { return arena.file ? &*arena.file : nullptr; };
    // Designated initializers are evaluated in order, so the checkpoint's clone is taken before
    // the history frame moves the originals out of checked.scalars. Reordering the two frames
    // would clone an emptied vector.
    return PairToWrite{
        .publication = p,
        .checkpoint_contract = checked.checkpoint_contract,
        .history_contract = checked.history_contract,
        .checkpoint_frame = {.arrays = checked.checkpoint.carriers,
                             .scheduler_scalars = clone_scheduler_scalars(checked.scalars),
                             .component_blobs = blobs(),
                             .clock = p.clock,
                             .arena = arena_of(checked.checkpoint)},
        .history_frame = {.arrays = checked.history.carriers,
                          .scheduler_scalars = std::move(checked.scalars),
                          .component_blobs = blobs(),
                          .clock = p.clock,
                          .arena = arena_of(checked.history)},
        .scheduler_extension_sha256 = checked.scheduler_extension_sha256,
    };
}

// Both artifacts, the manifest and the receipt into the staging directory: the pair
// directory's contents, complete before it is moved into place.
Result<PairReceiptFacts> write_pair_directory(int staging_fd, const std::string& staging_path,
                                              const PairToWrite& pair) {
    // The checkpoint artifact is written first, then the history artifact, then the manifest and
    // last the receipt. The manifest needs both published artifacts, and the receipt needs the
    // manifest's digest.
    const PairPublication& p = pair.publication;
    Result<PublishedForecastArtifact> checkpoint =
        publish_forecast_artifact_of_kind(in_staging(staging_path, pair_checkpoint_file), pair.checkpoint_contract,
                                          pair.checkpoint_frame, ArtifactKind::checkpoint);
    if (!checkpoint) return fail(std::move(checkpoint.error()));
    Result<PublishedForecastArtifact> history = publish_forecast_artifact_of_kind(
        in_staging(staging_path, pair_history_file), pair.history_contract, pair.history_frame, ArtifactKind::history);
    if (!history) return fail(std::move(history.error()));
    const std::string manifest = json_to_canonical_string(pair_manifest_json(
        p.domain, *checkpoint, *history, p.checkpoint_raw_sha256, p.history_raw_sha256, p.mass1, p.operator_manifest,
        pair.scheduler_extension_sha256, pair_source_block(p.source)));
    if (Result<void> r = write_new_file_synced_at(staging_fd, pair_manifest_file, manifest); !r) {
        return fail(r.error());
    }
    // Hashed from the same text that was written, so the receipt binds the manifest file's exact
    // bytes.
    std::string manifest_sha256 = sha256_hex(manifest);
    const std::string receipt = json_to_canonical_string(pair_receipt_json(
        p.domain.family, manifest_sha256, *checkpoint, history->artifact_sha256, p.checkpoint_raw_sha256,
        p.history_raw_sha256, p.operator_manifest.sha256, pair.scheduler_extension_sha256));
    if (Result<void> r = write_new_file_synced_at(staging_fd, pair_receipt_file, receipt); !r) {
        return fail(r.error());
    }
    // The step is read from the checkpoint artifact before that artifact is moved into the result.
    const std::uint64_t step = checkpoint->step;
    return PairReceiptFacts{.checkpoint = std::move(*checkpoint),
                            .history = std::move(*history),
                            .manifest_sha256 = std::move(manifest_sha256),
                            .receipt_sha256 = sha256_hex(receipt),
                            .checkpoint_raw_sha256 = p.checkpoint_raw_sha256,
                            .history_raw_sha256 = p.history_raw_sha256,
                            .operator_manifest_sha256 = p.operator_manifest.sha256,
                            .scheduler_extension_sha256 = pair.scheduler_extension_sha256,
                            .domain = p.domain,
                            .step = step};
}

}  // namespace

// The expected size passed to read_raw_arena is the contract total from total_array_nbytes, with
// its error if it overflows.
Result<ChildRawArena> read_child_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                           std::string_view expected_sha256) {
    // Every carrier is hashed as it lands: the static carrier pins and the overlap
    // identity are judged on these digests, and the encoder takes them instead of hashing.
    Result<CarrierArena> read = read_raw_arena(path, specs, total_array_nbytes(specs, child_carrier_bytes), expected_sha256,
                                               raw_arena_texts("child"), {.hashes_each_carrier = true});
    if (!read) return fail(std::move(read.error()));
    ChildRawArena arena;
    // These fields are copied out of the read result before it is moved into arena.file.
    arena.carriers = read->carriers;
    arena.sha256 = read->sha256;
    // Keyed by carrier name, so if two carriers shared a name, the later carrier's digest would be
    // kept.
    for (std::size_t i = 0; i < read->carriers.size(); ++i)
        arena.carrier_sha256[read->carriers[i].name] = read->carrier_sha256s[i];
    arena.word_scans = read->word_scans;
    arena.nbytes = read->bytes.nbytes;
    arena.file = std::move(*read);
    return arena;
}

Result<PairStaging> pair_staging_path(std::string_view new_output_dir) {
    const StagedDestination destination = split_staged_destination(new_output_dir);
    // Only a destination whose final name passes is_utf8_normal_name is accepted.
    if (!is_utf8_normal_name(destination.name)) return fail("child output requires a UTF-8 name");
    PairStaging staging{.parent = destination.parent,
                        .name = destination.name,
                        .staging_name = counted_staging_directory_name(destination.name)};
    struct stat status {};
    const std::string staging_path = destination.parent + "/" + staging.staging_name;
    // lstat does not follow links, so even a dangling symbolic link at the staging path is
    // refused.
    if (::lstat(staging_path.c_str(), &status) == 0) return fail("child staging path already exists");
    return staging;
}

Result<PairReceiptFacts> publish_pair_directory(const PairToWrite& pair) {
    const Result<PairStaging> staging = pair_staging_path(pair.publication.new_output_dir);
    if (!staging) return fail(staging.error());
    // Starts as a failure, so if the writer callback never runs, this message is what gets
    // returned.
    Result<PairReceiptFacts> facts = fail("the pair directory was not written");
    const Result<void> published = publish_staged_directory(
        {staging->parent, staging->name}, staging->staging_name,
        [&](int staging_fd, const std::string& staging_path) -> Result<void> {
            // The callback stores the full facts and passes only success or the error back to
            // publish_staged_directory.
            facts = write_pair_directory(staging_fd, staging_path, pair);
            if (!facts) return fail(facts.error());
            return {};
        },
        [](int staging_fd) { return check_directory_inventory_at(staging_fd, pair_files, "child post-step pair"); });
    // A publish failure, including an inventory mismatch after a successful write, wins over the
    // facts already written.
    if (!published) return fail(published.error());
    return facts;
}

Result<PairReceiptFacts> publish_pair(const PairPublication& publication) {
    // checked stays alive for the rest of this function, which covers the frames that
    // pair_to_write builds over it.
    Result<CheckedPair> checked = check_publication(publication);
    if (!checked) return fail(std::move(checked.error()));
    return publish_pair_directory(pair_to_write(publication, *checked));
}

}  // namespace child_post_step
