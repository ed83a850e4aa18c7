#include "forecast/landed_hashing.h"

#include <algorithm>

#include "sha256/sha256.h"

std::size_t start_landed_digest(LandedHashing& hashing, std::uint64_t begin, std::uint64_t end, std::uint64_t split) {
    WorkerSlot<std::string>& slot = hashing.digest_slots.emplace_back();
    std::string& split_sha256 = hashing.split_sha256s.emplace_back();
    Sha256& state = hashing.digest_states.emplace_back();
    std::string* const split_out = split > begin && split <= end ? &split_sha256 : nullptr;
    hashing.workers.push_back(start_worker(slot, [&hashing, &state, begin, end, split, split_out] {
        if (!sha256_update_as_landed(hashing.mark, hashing.bytes, begin, end, state, split, split_out)) {
            return std::string();
        }
        Sha256 finished = state;
        return sha256_digest_hex(sha256_finish(finished));
    }));
    return hashing.digest_slots.size() - 1;
}

namespace {

bool hash_ranges(LandedHashing& hashing) {
    const std::vector<LandedRange>& ranges = hashing.ranges;
    for (std::size_t i = hashing.next_range.fetch_add(1); i < ranges.size(); i = hashing.next_range.fetch_add(1)) {
        const LandedRange& range = ranges[i];
        Sha256 state;
        Float32WordScan scan;
        std::uint64_t word = 0;
        const std::uint64_t granule = range.is_float32 ? 4 : 1;
        const bool is_whole = visit_as_landed(hashing.mark, hashing.bytes, range.begin, range.end, granule,
                                              [&](std::span<const std::uint8_t> piece) {
                                                  if (range.is_hashed) sha256_update(state, piece.data(), piece.size());
                                                  if (!range.is_float32) return;
                                                  // The piece is still in the cache from the hash.
                                                  scan_float32_words(piece, word, scan);
                                                  word += piece.size() / 4;
                                              });
        if (!is_whole) return false;
        if (range.is_hashed) hashing.range_sha256s[i] = sha256_digest_hex(sha256_finish(state));
        hashing.range_scans[i] = scan;
    }
    return true;
}

}  // namespace

void start_landed_ranges(LandedHashing& hashing, std::vector<LandedRange> ranges, std::size_t worker_count) {
    hashing.ranges = std::move(ranges);
    hashing.range_sha256s.resize(hashing.ranges.size());
    hashing.range_scans.resize(hashing.ranges.size());
    for (std::size_t w = 0; w < std::min(worker_count, hashing.ranges.size()); ++w) {
        WorkerSlot<bool>& slot = hashing.range_slots.emplace_back();
        hashing.workers.push_back(start_worker(slot, [&hashing] { return hash_ranges(hashing); }));
    }
}

void join_landed_hashing(LandedHashing& hashing) {
    for (std::jthread& worker : hashing.workers) {
        if (worker.joinable()) worker.join();
    }
}

bool is_landed_range_failure(const LandedHashing& hashing) {
    return std::ranges::any_of(hashing.range_slots, [](const WorkerSlot<bool>& slot) { return !slot.failure.empty(); });
}
