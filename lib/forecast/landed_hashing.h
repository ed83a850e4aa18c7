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
//   DigestJob& whole = start_landed_digest(hashing, 0, nbytes);
//   start_landed_ranges(hashing, carrier_ranges, 2);
//   ... read into the buffer, marking it landed (or abandon the mark on a failure) ...
//   join_landed_hashing(hashing);
//   ... whole.result.value, and each RangeJob's sha256 and scan in hashing.ranges ...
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

// One digest worker's job, written by that worker alone and read after the join.
struct DigestJob {
    WorkerSlot<std::string> result;  // the range's digest, or what ended the worker
    std::string split_sha256;        // the digest of the part before the split, when one was asked
    Sha256 state;                    // the stream before it was finished, for a caller that goes on
};

// One range and what a range worker found in it; each range is taken by one worker.
struct RangeJob {
    LandedRange range;
    std::string sha256;  // empty when the range is not hashed or the landing was abandoned
    Float32WordScan scan;
};

struct LandedHashing {
    const LandingMark& mark;
    const std::uint8_t* bytes;
    // Deques because workers hold references into them while later jobs are added: a
    // deque never moves an element when it grows at the end.
    std::deque<DigestJob> digests;
    std::deque<RangeJob> ranges;
    std::atomic<std::size_t> next_range{0};
    std::deque<WorkerSlot<bool>> range_workers;  // one a worker: whether it ended abnormally
    // Threads last, so they end before what they write goes.
    std::vector<std::jthread> workers;

    LandedHashing(const LandingMark& landing, const std::uint8_t* buffer) : mark(landing), bytes(buffer) {}
    LandedHashing(const LandedHashing&) = delete;
    LandedHashing& operator=(const LandedHashing&) = delete;
};

// One worker for the digest of one range, and of its part before `split` when split lies
// inside it; the job it fills, which stays where it is for the record's life.
DigestJob& start_landed_digest(LandedHashing& hashing, std::uint64_t begin, std::uint64_t end, std::uint64_t split = 0);

// Workers that take the ranges in list order, each range whole (called once).
void start_landed_ranges(LandedHashing& hashing, const std::vector<LandedRange>& ranges, std::size_t worker_count);

void join_landed_hashing(LandedHashing& hashing);

// After the join: whether a range worker ended abnormally.
bool is_landed_range_failure(const LandedHashing& hashing);
