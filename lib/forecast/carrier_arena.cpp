/*
 * Reads a raw arena of carriers into one buffer while hashing runs alongside the read. It lays
 * each carrier's byte range back to back, allocates the total, and starts a whole-arena digest job
 * and per-range jobs on a shared landing mark before reading from the descriptor. The digests, the
 * unfinished whole-stream state and the word scans are moved out only after every byte has landed
 * and the workers are joined. Only then are the carriers built as views at their offsets.
 */
#include "forecast/carrier_arena.h"

#include <algorithm>
#include <optional>

#include "base/fatal.h"
#include "forecast/landed_hashing.h"
#include "forecast/landing_buffer.h"
#include "parallelism/parallelism.h"

namespace {

// Carrier workers beside the whole-arena one and the reading thread.
std::size_t carrier_worker_count() {
    const Result<std::size_t> cpus = available_parallelism();
    // With 8 CPUs this gives min(8 - 2, 4) = 4 workers and with 4 CPUs 2; with 3 or fewer, or when
    // the count cannot be learned, it gives 1.
    return cpus && *cpus > 3 ? std::min<std::size_t>(*cpus - 2, 4) : 1;
}

}  // namespace

std::expected<CarrierArena, CarrierArenaFailure> read_carrier_arena(int fd, std::span<const CarrierExtent> layout) {
    std::uint64_t total = 0;
    std::vector<LandedRange> ranges;
    for (const CarrierExtent& carrier : layout) {
        // The ranges tile the buffer without gaps: carriers of 800000 and 400012 bytes give [0,
        // 800000) and [800000, 1200012).
        ranges.push_back(LandedRange{total, total + carrier.nbytes, true, carrier.is_hashed});
        total += carrier.nbytes;
    }
    CarrierArena arena;
    if (!allocate_artifact_bytes(total, arena.bytes))
        return std::unexpected(CarrierArenaFailure{CarrierArenaFault::no_memory, 0});
    LandingMark mark;
    LandedHashing hashing(mark, arena.bytes.data());
    DigestJob& whole = start_landed_digest(hashing, 0, total);
    start_landed_ranges(hashing, ranges, carrier_worker_count());
    const LandingReadOutcome outcome = read_landing(fd, arena.bytes.view(), mark, [](std::uint64_t) {});
    if (outcome.error_number != 0 || outcome.filled_nbytes != total) {
        // The mark is abandoned before the join; then a nonzero system error number is reported as
        // a read error, and anything else as a file that ended early.
        abandon_landing(mark);
        join_landed_hashing(hashing);
        if (outcome.error_number != 0) {
            return std::unexpected(CarrierArenaFailure{CarrierArenaFault::read_error, outcome.error_number});
        }
        return std::unexpected(CarrierArenaFailure{CarrierArenaFault::ended_early, 0});
    }
    join_landed_hashing(hashing);
    // Once every byte has landed, a failed digest job is a broken invariant rather than an input
    // fault, so the process is stopped.
    if (!whole.result.failure.empty() || is_landed_range_failure(hashing)) {
        fatal_invariant("raw arena SHA-256 thread: " + whole.result.failure);
    }
    arena.sha256 = std::move(whole.result.value);
    arena.sha256_state = whole.state;
    arena.carrier_sha256s.reserve(hashing.ranges.size());
    arena.word_scans.reserve(hashing.ranges.size());
    for (RangeJob& job : hashing.ranges) {
        arena.carrier_sha256s.push_back(std::move(job.sha256));
        arena.word_scans.push_back(job.scan);
    }
    std::uint64_t at = 0;
    for (const CarrierExtent& carrier : layout) {
        const auto* words = reinterpret_cast<const std::uint32_t*>(arena.bytes.data() + at);
        arena.carriers.push_back(
            ArrayCarrier{std::string(carrier.name), {words, static_cast<std::size_t>(carrier.nbytes / 4)}});
        at += carrier.nbytes;
    }
    return arena;
}
