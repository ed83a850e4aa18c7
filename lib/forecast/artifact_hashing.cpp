// Parallel SHA-256 of payload ranges and of the whole payload for the encoder.
#include <algorithm>
#include <numeric>

#include "base/fatal.h"
#include "base/publish_timing.h"
#include "forecast/artifact_encoder.h"
#include "forecast/artifact_encoder_internal.h"
#include "parallelism/parallelism.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

namespace {

using Pieces = std::span<const std::span<const std::uint8_t>>;

// Feeds every piece into one SHA-256 state in order, which gives the digest of the concatenation
// without copying the pieces together.
std::string sha256_hex_of_pieces(Pieces pieces) {
    Sha256 state;
    for (const std::span<const std::uint8_t> piece : pieces)
        sha256_update(state, piece.data(), piece.size());
    return sha256_digest_hex(sha256_finish(state));
}

// Hashes each piece through hash_payload_ranges over indexes 0 to n-1 and then hashes all pieces
// again as one, so every byte is read twice on the calling thread.
PayloadDigests hash_sequentially(Pieces pieces) {
    std::vector<std::size_t> all(pieces.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    PayloadDigests digests;
    for (auto& [index, digest] : hash_payload_ranges(pieces, all))
        digests.range_sha256s.push_back(digest);
    digests.payload_sha256 = sha256_hex_of_pieces(pieces);
    return digests;
}

using RangeDigests = std::vector<std::pair<std::size_t, std::string>>;

// Starts one worker for the whole-payload digest and one per plan entry. Each range worker returns
// (index, digest) pairs, so its results are written to their piece's position whatever order the
// assignment gave. The lambdas capture only the spans, so the pieces must stay alive until both
// joins below finish.
PayloadDigests hash_on_workers(Pieces pieces, std::optional<std::uint64_t> available_parallelism) {
    const std::vector<PayloadRange> ranges = payload_ranges_of(pieces);
    const std::vector<RangeWorkerAssignment> plan =
        assign_ranges_to_workers(ranges, range_worker_count(available_parallelism, ranges.size()));
    WorkerSlot<std::string> payload_slot;
    std::vector<WorkerSlot<RangeDigests>> range_slots(plan.size());
    std::jthread payload_worker = start_worker(payload_slot, [pieces] { return sha256_hex_of_pieces(pieces); });
    std::vector<std::jthread> range_workers;
    for (std::size_t w = 0; w < plan.size(); ++w) {
        std::vector<std::size_t> indexes = plan[w].range_indexes;
        range_workers.push_back(start_worker(
            range_slots[w], [pieces, indexes = std::move(indexes)] { return hash_payload_ranges(pieces, indexes); }));
    }
    PayloadDigests digests;
    // Sized before the joins so that digests can be placed by index. Every range has a worker,
    // because the worker count is at least 1 whenever there are ranges.
    digests.range_sha256s.resize(ranges.size());
    for (std::size_t w = 0; w < range_workers.size(); ++w) {
        for (auto& [index, digest] : join_worker_or_stop(range_workers[w], range_slots[w], "range SHA-256 thread")) {
            digests.range_sha256s[index] = std::move(digest);
        }
    }
    digests.payload_sha256 = join_worker_or_stop(payload_worker, payload_slot, "payload SHA-256 thread");
    return digests;
}

}  // namespace

// The count is clamped to 2 through 8 CPUs, minus 1, so the range workers plus the payload worker
// never exceed 8 threads. For example, 4 CPUs give 3 range workers, and an unknown count gives 1.
std::size_t range_worker_count(std::optional<std::uint64_t> available_parallelism, std::size_t range_count) {
    const std::uint64_t workers =
        available_parallelism ? std::min<std::uint64_t>(std::max<std::uint64_t>(*available_parallelism, 2), 8) - 1 : 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(workers, range_count));
}

// Greedy longest-first placement. The stable sort keeps equal lengths in index order, which makes
// the plan deterministic.
std::vector<RangeWorkerAssignment> assign_ranges_to_workers(std::span<const PayloadRange> ranges,
                                                            std::size_t worker_count) {
    std::vector<std::size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order,
                             [&](std::size_t a, std::size_t b) { return ranges[a].nbytes() > ranges[b].nbytes(); });
    std::vector<RangeWorkerAssignment> plan(worker_count);
    // Returns before the loop when there are no workers, since min_element on an empty plan would
    // give end() and the loop would dereference it.
    if (plan.empty()) return plan;
    for (const std::size_t index : order) {
        // min_element returns the first of equal minima: the lowest-numbered worker.
        const auto least = std::ranges::min_element(
            plan, [](const auto& a, const auto& b) { return a.assigned_nbytes < b.assigned_nbytes; });
        least->range_indexes.push_back(index);
        least->assigned_nbytes += ranges[index].nbytes();
    }
    return plan;
}

std::vector<PayloadRange> payload_ranges_of(Pieces pieces) {
    std::vector<PayloadRange> ranges;
    ranges.reserve(pieces.size());
    std::uint64_t at = 0;
    for (const std::span<const std::uint8_t> piece : pieces) {
        ranges.push_back(PayloadRange{at, at + piece.size()});
        at += piece.size();
    }
    return ranges;
}

// Each digest keeps its piece index so that a caller running several lists concurrently can put
// the results back in order. An index past the piece list is a fatal invariant failure.
std::vector<std::pair<std::size_t, std::string>> hash_payload_ranges(Pieces pieces,
                                                                     std::span<const std::size_t> indexes) {
    std::vector<std::pair<std::size_t, std::string>> digests;
    digests.reserve(indexes.size());
    for (const std::size_t index : indexes) {
        if (index >= pieces.size()) fatal_invariant("payload range index outside the range list");
        digests.emplace_back(index, sha256_hex(pieces[index].data(), pieces[index].size()));
    }
    return digests;
}

namespace {

PayloadDigests hash_pieces(Pieces pieces, std::optional<std::uint64_t> available_parallelism) {
    std::uint64_t payload_nbytes = 0;
    for (const std::span<const std::uint8_t> piece : pieces)
        payload_nbytes += piece.size();
    // Exactly 8388608 bytes take the worker path and one byte fewer does not. An empty list always
    // stays sequential.
    const bool is_sequential = payload_nbytes < threaded_hashing_min_nbytes || pieces.empty();
    return is_sequential ? hash_sequentially(pieces) : hash_on_workers(pieces, available_parallelism);
}

}  // namespace

PayloadDigests hash_payload_and_ranges(Pieces pieces, std::optional<std::uint64_t> available_parallelism) {
    const PhaseStart start = start_phase();
    PayloadDigests digests = hash_pieces(pieces, available_parallelism);
    std::uint64_t payload_nbytes = 0;
    for (const std::span<const std::uint8_t> piece : pieces)
        payload_nbytes += piece.size();
    // The byte count is doubled because each payload byte is hashed twice: once in its piece
    // digest and once in the whole-payload digest.
    record_publish_timing("hash.carriers_and_payload", 2 * payload_nbytes, seconds_since(start));
    return digests;
}

PayloadDigests hash_payload_pieces(Pieces pieces) { return hash_pieces(pieces, query_available_parallelism()); }

// The returned spans point into `encoded`, its prefix and header string included, so they are
// valid only while it lives unchanged.
std::vector<std::span<const std::uint8_t>> artifact_file_ranges(const EncodedForecastArtifact& encoded) {
    std::vector<std::span<const std::uint8_t>> ranges;
    ranges.reserve(2 + encoded.payload_pieces.size());
    ranges.emplace_back(encoded.prefix);
    ranges.emplace_back(reinterpret_cast<const std::uint8_t*>(encoded.header_json.data()), encoded.header_json.size());
    ranges.insert(ranges.end(), encoded.payload_pieces.begin(), encoded.payload_pieces.end());
    return ranges;
}

std::string hash_artifact_timed(const EncodedForecastArtifact& encoded) {
    const PhaseStart start = start_phase();
    const std::string digest = sha256_hex_of_pieces(artifact_file_ranges(encoded));
    record_publish_timing("hash.artifact", encoded.facts.artifact_nbytes, seconds_since(start));
    return digest;
}

// A failed query becomes nullopt, which range_worker_count turns into one range worker.
std::optional<std::uint64_t> query_available_parallelism() {
    const Result<std::size_t> count = available_parallelism();
    if (!count) return std::nullopt;
    return *count;
}
