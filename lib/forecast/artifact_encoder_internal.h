#pragma once

// Hashing plan of the encoder, visible to its tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forecast/artifact_container.h"
#include "forecast/artifact_encoder.h"

struct RangeWorkerAssignment {
    std::uint64_t assigned_nbytes = 0;
    std::vector<std::size_t> range_indexes;  // in assignment order
};

// min(max(p, 2), 8) - 1 range workers (1 when p is unknown), never more than the ranges.
std::size_t range_worker_count(std::optional<std::uint64_t> available_parallelism, std::size_t range_count);

// Longest range first (stable), each to the least-loaded worker (lowest index on ties).
std::vector<RangeWorkerAssignment> assign_ranges_to_workers(std::span<const PayloadRange> ranges,
                                                            std::size_t worker_count);

// The digests of the pieces (one per range, in order) and of all of them back to back:
// sequential below 8 MiB or without pieces, else on one payload worker and the range
// workers; records "hash.carriers_and_payload".
PayloadDigests hash_payload_and_ranges(std::span<const std::span<const std::uint8_t>> pieces,
                                       std::optional<std::uint64_t> available_parallelism);

// [start, end) of each piece when the pieces lie back to back from offset 0.
std::vector<PayloadRange> payload_ranges_of(std::span<const std::span<const std::uint8_t>> pieces);

// The platform's figure, nullopt when it cannot tell.
std::optional<std::uint64_t> query_available_parallelism();
