/*
 * Hashes a landing buffer while it is being filled, using two kinds of jobs. A digest job gives
 * one worker a single range, and can also give the digest of a prefix. Range jobs sit in a shared
 * list that a pool of range workers drains through an atomic counter. Each range is hashed and, if
 * it holds float32 words, scanned too. All results sit in deques inside LandedHashing, and the
 * threads are joined before those results are read.
 */
#include "forecast/landed_hashing.h"

#include <algorithm>

#include "sha256/sha256.h"

DigestJob& start_landed_digest(LandedHashing& hashing, std::uint64_t begin, std::uint64_t end, std::uint64_t split) {
    // The job is created in place in the deque, so the reference the worker holds stays valid when
    // later jobs are added.
    DigestJob& job = hashing.digests.emplace_back();
    // A split digest is only asked for when begin < split <= end. For example, a range of 0..100
    // with a split of 40 also digests bytes 0..40, while the default split of 0 with a begin of 0
    // asks for none.
    std::string* const split_out = split > begin && split <= end ? &job.split_sha256 : nullptr;
    hashing.workers.push_back(start_worker(job.result, [&hashing, &job, begin, end, split, split_out] {
        if (!sha256_update_as_landed(hashing.mark, hashing.bytes, begin, end, job.state, split, split_out)) {
            // An empty result means the landing was abandoned before the range had fully landed.
            return std::string();
        }
        // The state is finished on a copy, so job.state keeps the unfinished stream for a caller
        // that goes on hashing after this range.
        Sha256 finished = job.state;
        return sha256_digest_hex(sha256_finish(finished));
    }));
    return job;
}

namespace {

bool hash_ranges(LandedHashing& hashing) {
    const std::size_t count = hashing.ranges.size();
    // Each fetch_add hands out a distinct index, so every range is taken by exactly one worker, in
    // list order. A worker stops once the counter passes the end of the list.
    for (std::size_t i = hashing.next_range.fetch_add(1); i < count; i = hashing.next_range.fetch_add(1)) {
        RangeJob& job = hashing.ranges[i];
        const LandedRange& range = job.range;
        Sha256 state;
        Float32WordScan scan;
        std::uint64_t word = 0;
        // For float32 ranges the granule is 4, so pieces are asked for in whole words; the word
        // counter, which advances by size / 4, relies on this.
        const std::uint64_t granule = range.is_float32 ? 4 : 1;
        const bool is_whole = visit_as_landed(hashing.mark, hashing.bytes, range.begin, range.end, granule,
                                              [&](std::span<const std::uint8_t> piece) {
                                                  if (range.is_hashed) sha256_update(state, piece.data(), piece.size());
                                                  if (!range.is_float32) return;
                                                  // The piece is still in the cache from the hash.
                                                  scan_float32_words(piece, word, scan);
                                                  word += piece.size() / 4;
                                              });
        // If the landing was abandoned, this worker stops and leaves this range's digest empty.
        if (!is_whole) return false;
        if (range.is_hashed) job.sha256 = sha256_digest_hex(sha256_finish(state));
        job.scan = scan;
    }
    return true;
}

}  // namespace

void start_landed_ranges(LandedHashing& hashing, const std::vector<LandedRange>& ranges, std::size_t worker_count) {
    // All ranges are queued before any worker starts, so the count that each worker reads stays
    // fixed.
    for (const LandedRange& range : ranges)
        hashing.ranges.push_back(RangeJob{range, {}, {}});
    // The number of workers is capped at the number of ranges, so an empty list starts none.
    for (std::size_t w = 0; w < std::min(worker_count, ranges.size()); ++w) {
        WorkerSlot<bool>& slot = hashing.range_workers.emplace_back();
        hashing.workers.push_back(start_worker(slot, [&hashing] { return hash_ranges(hashing); }));
    }
}

void join_landed_hashing(LandedHashing& hashing) {
    for (std::jthread& worker : hashing.workers) {
        // Threads that were already joined are skipped, so a second call does nothing.
        if (worker.joinable()) worker.join();
    }
}

bool is_landed_range_failure(const LandedHashing& hashing) {
    // Only a recorded failure counts here; a worker that returned false after an abandoned landing
    // is not counted.
    return std::ranges::any_of(hashing.range_workers,
                               [](const WorkerSlot<bool>& slot) { return !slot.failure.empty(); });
}
