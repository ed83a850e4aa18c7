#include "child_post_step/pair_publish.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>

#include "base/fatal.h"
#include "base/large_bytes.h"
#include "base/messages.h"
#include "base/new_file.h"
#include "base/staged_directory.h"
#include "child_post_step/child_scheduler_record.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_contracts.h"
#include "child_post_step/pair_file_readers.h"
#include "forecast/artifact_publisher.h"
#include "forecast/raw_arena_read.h"
#include "sha256/sha256.h"

namespace child_post_step {

namespace {

std::atomic<std::uint64_t> staging_counter{0};

constexpr std::array<std::string_view, 4> pair_files{pair_checkpoint_file, pair_history_file, pair_manifest_file,
                                                     pair_receipt_file};

bool is_source_of(const ChildPairSource& source, PairFamily family) {
    return std::holds_alternative<ChildFullState>(source) == (family == PairFamily::real);
}

// Everything publish_pair has checked and built before the staging directory exists.
struct PairToWrite {
    const PairPublication& publication;
    const ForecastContract& checkpoint_contract;
    const ForecastContract& history_contract;
    ForecastFrame checkpoint_frame;
    ForecastFrame history_frame;
    std::string scheduler_extension_sha256;
};

std::string in_staging(const std::string& staging_path, std::string_view file) {
    return staging_path + "/" + std::string(file);
}

// Both artifacts, the manifest and the receipt into the staging directory, then its
// inventory: the pair directory's contents, complete before it is moved into place.
Result<PairReceiptFacts> write_pair_directory(const std::string& staging_path, const PairToWrite& pair) {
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
    if (Result<void> r = write_new_file_synced(in_staging(staging_path, pair_manifest_file), manifest); !r) {
        return fail(r.error());
    }
    std::string manifest_sha256 = sha256_hex(manifest);
    const std::string receipt = json_to_canonical_string(pair_receipt_json(
        p.domain.family, manifest_sha256, *checkpoint, history->artifact_sha256, p.checkpoint_raw_sha256,
        p.history_raw_sha256, p.operator_manifest.sha256, pair.scheduler_extension_sha256));
    if (Result<void> r = write_new_file_synced(in_staging(staging_path, pair_receipt_file), receipt); !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_directory_inventory(staging_path, pair_files, "child post-step pair"); !r) {
        return fail(r.error());
    }
    const std::uint64_t step = checkpoint->step;
    return PairReceiptFacts{std::move(*checkpoint),
                            std::move(*history),
                            std::move(manifest_sha256),
                            sha256_hex(receipt),
                            p.checkpoint_raw_sha256,
                            p.history_raw_sha256,
                            p.operator_manifest.sha256,
                            pair.scheduler_extension_sha256,
                            p.domain,
                            step};
}

Result<std::uint64_t> specs_nbytes(std::span<const ArraySpec> specs) {
    std::uint64_t total_nbytes = 0;
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = child_carrier_nbytes(spec);
        if (!nbytes) return fail(nbytes.error());
        if (__builtin_add_overflow(total_nbytes, *nbytes, &total_nbytes)) {
            return fail("child contract byte count overflows");
        }
    }
    return total_nbytes;
}

}  // namespace

Result<ChildRawArena> read_child_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                           std::string_view expected_sha256) {
    // Every carrier is hashed as it lands: the static carrier pins and the overlap
    // identity are judged on these digests, and the encoder takes them instead of hashing.
    Result<CarrierArena> read = read_raw_arena(path, specs, specs_nbytes(specs), expected_sha256,
                                               raw_arena_texts("child"), {.hashes_each_carrier = true});
    if (!read) return fail(std::move(read.error()));
    ChildRawArena arena;
    arena.carriers = read->carriers;
    arena.sha256 = read->sha256;
    for (std::size_t i = 0; i < read->carriers.size(); ++i)
        arena.carrier_sha256[read->carriers[i].name] = read->carrier_sha256s[i];
    arena.word_scans = read->word_scans;
    arena.nbytes = read->bytes.nbytes;
    arena.file = std::move(*read);
    return arena;
}

Result<PairStaging> pair_staging_path(std::string_view new_output_dir) {
    const StagedDestination destination = split_staged_destination(new_output_dir);
    if (!is_utf8_normal_name(destination.name)) return fail("child output requires a UTF-8 name");
    PairStaging staging{destination.parent, destination.name,
                        staging_directory_name(destination.name, std::to_string(staging_counter.fetch_add(1)))};
    struct stat status {};
    const std::string staging_path = destination.parent + "/" + staging.staging_name;
    if (::lstat(staging_path.c_str(), &status) == 0) return fail("child staging path already exists");
    return staging;
}

Result<PairReceiptFacts> publish_pair(const PairPublication& p, const std::function<void()>& before_move) {
    if (!is_source_of(p.source, p.domain.family)) fatal_invariant("pair source does not belong to the pair family");
    if (Result<void> r = check_pair_domain(p.domain); !r) return fail(r.error());
    if (!is_sha256_hex(p.checkpoint_raw_sha256)) {
        return fail("expected child checkpoint raw SHA-256 must be exactly 64 lower-case hexadecimal characters");
    }
    if (!is_sha256_hex(p.history_raw_sha256)) {
        return fail("expected child history raw SHA-256 must be exactly 64 lower-case hexadecimal characters");
    }
    if (Result<void> r = check_child_clock(p.clock, p.mass1); !r) return fail(r.error());
    const Result<std::string> extension = parse_child_scheduler_extension(p.scheduler_extension);
    if (!extension) return fail(extension.error());
    if (staged_destination_exists(p.new_output_dir)) {
        return fail("refusing to replace child post-step destination " + display_word(path_display(p.new_output_dir)));
    }
    struct stat parent_status {};
    const std::string parent = split_staged_destination(p.new_output_dir).parent;
    if (::stat(parent.c_str(), &parent_status) != 0 || !S_ISDIR(parent_status.st_mode)) {
        return fail("child post-step output parent does not exist");
    }
    const Result<ForecastContract> checkpoint_contract =
        build_checkpoint_contract(p.domain, p.operator_manifest.sha256);
    if (!checkpoint_contract) return fail(checkpoint_contract.error());
    const Result<ForecastContract> history_contract = build_history_contract(p.domain, p.operator_manifest.sha256);
    if (!history_contract) return fail(history_contract.error());
    const Result<ChildRawArena> checkpoint =
        read_child_raw_arena(p.checkpoint_raw, checkpoint_contract->array_specs, p.checkpoint_raw_sha256);
    if (!checkpoint) return fail(checkpoint.error());
    if (Result<void> r = check_child_checkpoint_carriers(*checkpoint); !r) return fail(r.error());
    const Result<ChildRawArena> history =
        read_child_raw_arena(p.history_raw, history_contract->array_specs, p.history_raw_sha256);
    if (!history) return fail(history.error());
    if (Result<void> r = check_child_history_carriers(*history, p.domain.family); !r) return fail(r.error());
    if (Result<void> r = check_child_arena_accounting(*checkpoint, *history, p.domain); !r) return fail(r.error());
    const std::string scheduler_extension_sha256 = sha256_hex(*extension);
    const std::string identity = json_to_canonical_string(
        child_post_step_identity_json(p.domain, p.source, p.operator_manifest.sha256, scheduler_extension_sha256,
                                      p.checkpoint_raw_sha256, p.history_raw_sha256));
    Result<std::vector<SchedulerScalarValue>> scalars = child_scheduler_state(p.clock, p.mass1);
    if (!scalars) return fail(std::move(scalars.error()));
    const auto blobs = [&] {
        return pair_component_blobs(p.domain.family, p.source, identity, p.operator_manifest.bytes, *extension);
    };
    const PairToWrite pair{p,
                           *checkpoint_contract,
                           *history_contract,
                           {checkpoint->carriers, clone_scheduler_scalars(*scalars), blobs(), p.clock,
                            checkpoint->file ? &*checkpoint->file : nullptr},
                           {history->carriers, std::move(*scalars), blobs(), p.clock,
                            history->file ? &*history->file : nullptr},
                           scheduler_extension_sha256};
    const Result<PairStaging> staging = pair_staging_path(p.new_output_dir);
    if (!staging) return fail(staging.error());
    Result<PairReceiptFacts> facts = fail("the pair directory was not written");
    const Result<void> published = publish_staged_directory(
        {staging->parent, staging->name}, staging->staging_name,
        [&](int, const std::string& staging_path) -> Result<void> {
            facts = write_pair_directory(staging_path, pair);
            if (!facts) return fail(facts.error());
            if (before_move) before_move();
            return {};
        });
    if (!published) return fail(published.error());
    return facts;
}

}  // namespace child_post_step
