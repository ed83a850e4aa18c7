// One read of an artifact: the calling thread reads the file into its buffer in large
// blocks while scoped workers hash each block as it lands: the whole file, the payload,
// the array region, and every entry's range (with a scan of each array's words). As soon
// as the header has landed, the checks that need only the header run and tell the
// workers where the entries lie; their verdict waits until the read itself is judged,
// so the order of the reader's refusals is that of a read-then-verify pass.
#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/messages.h"
#include "forecast/artifact_encoder.h"
#include "forecast/artifact_encoder_internal.h"
#include "forecast/artifact_reader_internal.h"
#include "forecast/landed_hashing.h"
#include "forecast/landing_buffer.h"
#include "sha256/sha256.h"

namespace {

constexpr std::size_t max_entry_workers = 4;

// Entry workers beside the whole-file and payload ones, leaving a CPU for the reading
// thread; small payloads get one.
std::size_t entry_worker_count(std::uint64_t payload_nbytes) {
    if (payload_nbytes < threaded_hashing_min_nbytes) return 1;
    const std::optional<std::uint64_t> cpus = query_available_parallelism();
    return cpus && *cpus > 4 ? std::min<std::size_t>(*cpus - 3, max_entry_workers) : 1;
}

// The workers of one read: the whole file from the start; once the header is planned,
// the payload (which yields the array region's digest on the way, as the same stream's
// state where the arrays end) and the entries.
struct PassCrew {
    LandedHashing hashing;
    std::uint64_t nbytes;
    DigestJob* artifact_digest = nullptr;
    DigestJob* payload_digest = nullptr;  // started with the entries, once the header is planned

    PassCrew(const LandingMark& mark, std::span<const std::uint8_t> buffer)
        : hashing(mark, buffer.data()), nbytes(buffer.size()) {}
};
// The digest pointers lead into the crew's own hashing record, which stays where it is.
static_assert(!std::is_copy_constructible_v<PassCrew> && !std::is_move_constructible_v<PassCrew>);

void start_whole(PassCrew& crew) { crew.artifact_digest = &start_landed_digest(crew.hashing, 0, crew.nbytes); }

void start_entries(PassCrew& crew, const PayloadPlan& plan) {
    const std::uint64_t payload = plan.payload_offset;
    crew.payload_digest = &start_landed_digest(crew.hashing, payload, crew.nbytes, payload + plan.array_nbytes);
    std::vector<LandedRange> ranges;
    for (const PlannedEntry& entry : plan.arrays)
        ranges.push_back(LandedRange{payload + entry.range.start, payload + entry.range.end, true});
    for (const PlannedEntry& entry : plan.blobs)
        ranges.push_back(LandedRange{payload + entry.range.start, payload + entry.range.end, false});
    start_landed_ranges(crew.hashing, std::move(ranges), entry_worker_count(plan.payload_nbytes));
}

// After the join: what the workers found, for the plan they worked to.
PayloadPassDigests digests_for(PassCrew& crew, const PayloadPlan& plan) {
    LandedHashing& hashing = crew.hashing;
    DigestJob& artifact = *crew.artifact_digest;
    DigestJob& payload = *crew.payload_digest;
    PayloadPassDigests digests;
    if (!artifact.result.failure.empty()) {
        digests.worker_failure = "forecast artifact SHA-256 worker panicked";
    } else if (!payload.result.failure.empty()) {
        digests.worker_failure = "forecast payload SHA-256 worker panicked";
    } else if (is_landed_range_failure(hashing)) {
        digests.worker_failure = "forecast array SHA-256 worker panicked";
    }
    digests.artifact_sha256 = std::move(artifact.result.value);
    digests.payload_sha256 = std::move(payload.result.value);
    // Without arrays (no contract allows it) the region is empty and has no split.
    digests.arena_sha256 = plan.array_nbytes == 0 ? sha256_hex("") : std::move(payload.split_sha256);
    // The ranges were started in plan order: the arrays, then the blobs.
    const std::size_t array_count = plan.arrays.size();
    digests.array_sha256s.reserve(array_count);
    digests.array_word_scans.reserve(array_count);
    digests.blob_sha256s.reserve(hashing.ranges.size() - array_count);
    for (std::size_t i = 0; i < array_count; ++i) {
        digests.array_sha256s.push_back(std::move(hashing.ranges[i].sha256));
        digests.array_word_scans.push_back(hashing.ranges[i].scan);
    }
    for (std::size_t i = array_count; i < hashing.ranges.size(); ++i)
        digests.blob_sha256s.push_back(std::move(hashing.ranges[i].sha256));
    return digests;
}

// Counts what follows the admitted size without storing it: a file that grew while it
// was read. The count, or the system error as -errno.
long long count_bytes_past_end(int fd) {
    std::uint8_t scratch[4096];
    long long extra = 0;
    while (true) {
        const long long n = read_some_retrying(fd, scratch, sizeof scratch);
        if (n <= 0) return n < 0 ? n : extra;
        extra += n;
    }
}

}  // namespace

Result<ForecastArtifact> read_and_verify_artifact(std::string_view path, ArtifactKind kind, ReaderProfile profile,
                                                  const ContractPin& pin,
                                                  const std::function<void(std::uint64_t)>& after_block) {
    Result<AdmittedArtifactFile> admitted = admit_artifact_file(path);
    if (!admitted) return fail(admitted.error());
    ArtifactBytes& buffer = admitted->buffer;
    const std::span<const std::uint8_t> bytes = std::as_const(buffer).view();
    LandingMark mark;
    PassCrew crew(mark, bytes);
    start_whole(crew);
    std::optional<Result<PayloadPlan>> plan;
    const auto plan_once_header_landed = [&](std::uint64_t landed) {
        if (plan || !is_header_landed(bytes, landed)) return;
        plan = plan_artifact_payload(bytes, kind, path, profile, pin);
        // A plan that failed decides the outcome unless the read fails first: the rest of
        // the file is still read, to tell, but no longer hashed.
        if (*plan)
            start_entries(crew, **plan);
        else
            abandon_landing(mark);
    };
    const LandingReadOutcome outcome = read_landing(admitted->file.fd, buffer.view(), mark, [&](std::uint64_t landed) {
        plan_once_header_landed(landed);
        if (after_block) after_block(landed);
    });
    const auto refuse = [&](std::string message) -> Result<ForecastArtifact> {
        abandon_landing(mark);
        join_landed_hashing(crew.hashing);
        return fail(std::move(message));
    };
    if (outcome.error_number != 0) return refuse(artifact_read_error(path, os_error_text(outcome.error_number)));
    const long long extra = count_bytes_past_end(admitted->file.fd);
    if (extra < 0) return refuse(artifact_read_error(path, os_error_text(static_cast<int>(-extra))));
    const std::uint64_t read_nbytes = outcome.filled_nbytes + static_cast<std::uint64_t>(extra);
    if (read_nbytes != admitted->nbytes) {
        return refuse("forecast artifact size changed while reading: expected " + std::to_string(admitted->nbytes) +
                      ", read " + std::to_string(read_nbytes));
    }
    plan_once_header_landed(bytes.size());
    if (!*plan) return refuse(plan->error());
    join_landed_hashing(crew.hashing);
    PayloadPassDigests digests = digests_for(crew, **plan);
    return assemble_verified_artifact(std::move(buffer), std::move(**plan), std::move(digests), kind, profile);
}

Result<ForecastArtifact> verify_artifact_in_memory(std::span<const std::uint8_t> input, ArtifactKind kind,
                                                   std::string_view path, ReaderProfile profile,
                                                   const ContractPin& pin) {
    const std::uint64_t payload_offset = declared_payload_offset(input);
    ArtifactBytes owned;
    if (!allocate_artifact_bytes(input.size(), owned, payload_offset)) {
        const std::uint64_t payload_nbytes = payload_offset == 0 ? 0 : input.size() - payload_offset;
        return fail(admission_cost_error(path, 2 * payload_nbytes, input.size()));
    }
    if (!input.empty()) std::memcpy(owned.data(), input.data(), input.size());
    const std::span<const std::uint8_t> bytes = std::as_const(owned).view();
    Result<PayloadPlan> plan = plan_artifact_payload(bytes, kind, path, profile, pin);
    if (!plan) return fail(plan.error());
    LandingMark mark;
    mark_landed(mark, bytes.size());
    PassCrew crew(mark, bytes);
    start_whole(crew);
    start_entries(crew, *plan);
    join_landed_hashing(crew.hashing);
    PayloadPassDigests digests = digests_for(crew, *plan);
    return assemble_verified_artifact(std::move(owned), std::move(*plan), std::move(digests), kind, profile);
}
