#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "forecast/float32_word_scan.h"
#include "forecast/landing_buffer.h"
#include "parallelism/scoped_worker.h"
#include "sha256/sha256.h"

// Scoped SHA-256 workers over a landing buffer: each hashes its ranges as they land, so
// the digests are done shortly after the last byte arrived. Plain use:
//   LandedHashing hashing(mark, buffer.data());
//   const std::size_t whole = start_landed_digest(hashing, 0, nbytes);
//   start_landed_ranges(hashing, carrier_ranges, 2);
//   ... read into the buffer, marking it landed (or abandon the mark on a failure) ...
//   join_landed_hashing(hashing);
//   ... hashing.digest_slots[whole].value, hashing.range_sha256s, hashing.range_scans ...
// Every worker is joined by join_landed_hashing() or, at the latest, when the record
// goes; the mark and the buffer must outlive them.

// One range of the buffer; a float32 range (whole little-endian words) is scanned too. A
// range that is not hashed gets an empty digest (a scan costs far less than a hash).
struct LandedRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool is_float32 = false;
    bool is_hashed = true;
};

struct LandedHashing {
    const LandingMark& mark;
    const std::uint8_t* bytes;
    // Filled by the workers, read after join(): one digest per start_digest, and per range
    // of start_ranges its digest and (float32 ranges) its scan.
    std::deque<WorkerSlot<std::string>> digest_slots;
    std::deque<std::string> split_sha256s;  // beside each digest slot: its split's digest
    std::deque<Sha256> digest_states;       // beside each digest slot: the stream before finishing
    std::vector<LandedRange> ranges;
    std::vector<std::string> range_sha256s;
    std::vector<Float32WordScan> range_scans;
    std::atomic<std::size_t> next_range{0};
    std::deque<WorkerSlot<bool>> range_slots;
    // Threads last, so they end before what they write goes.
    std::vector<std::jthread> workers;

    LandedHashing(const LandingMark& landing, const std::uint8_t* buffer) : mark(landing), bytes(buffer) {}
    LandedHashing(const LandedHashing&) = delete;
    LandedHashing& operator=(const LandedHashing&) = delete;
};

// One worker for the digest of one range, and of its part before `split` when split lies
// inside it (split_sha256s); the index of its slot. The stream's state before it was
// finished stays in digest_states, for a caller that continues the same stream.
std::size_t start_landed_digest(LandedHashing& hashing, std::uint64_t begin, std::uint64_t end,
                                std::uint64_t split = 0);

// Workers that take the ranges in list order, each range whole (called once).
void start_landed_ranges(LandedHashing& hashing, std::vector<LandedRange> ranges, std::size_t worker_count);

void join_landed_hashing(LandedHashing& hashing);

// After the join: whether a range worker ended abnormally.
bool is_landed_range_failure(const LandedHashing& hashing);
