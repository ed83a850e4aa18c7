#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_contract.h"

// What a publisher is given beside its contract, and the proof that the two match.
//
// How the carrier types are meant to be used:
// - An ArrayCarrier and a ComponentBlob are views: a name and a span of someone else's
//   words or bytes. A view lives as long as its owner and no longer.
// - The owners are plain: a reader result (ForecastArtifact) owns the artifact file's
//   bytes once and its carriers view them; a raw arena read (CarrierArena,
//   carrier_arena.h) owns the arena and its carriers view it; a caller that builds a frame from values keeps them
//   in a ForecastFrameValues and publishes frame_view() of it.
// - Nothing here copies words: the encoder hashes and writes the carriers where they lie,
//   so a frame of gigabytes costs its owner's memory once.

// Carriers are the artifact's little-endian binary32 words seen in place; a big-endian
// host would need a converted copy, which this code never makes.
static_assert(std::endian::native == std::endian::little, "carriers view little-endian words in place");

struct ArrayCarrier {
    std::string name;
    std::span<const std::uint32_t> words;  // binary32 bit patterns, never touched as floats
};

struct ComponentBlob {
    std::string name;
    std::string schema;
    std::string_view bytes;  // opaque
};

struct CarrierArena;

struct ForecastFrame {
    std::vector<ArrayCarrier> arrays;
    std::vector<SchedulerScalarValue> scheduler_scalars;
    std::vector<ComponentBlob> component_blobs;
    ForecastClock clock;
    // Where the arrays are exactly the carriers of a raw arena read (the same views, in
    // contract order), the digests that read took as the arena landed; the encoder uses
    // them instead of hashing the words again. Optional: without it the encoder hashes.
    const CarrierArena* arena = nullptr;
};

// A frame held as values, for builders that assemble one piece by piece (tests, small
// documents) instead of viewing a buffer they own.
struct ArrayValues {
    std::string name;
    std::vector<std::uint32_t> words;
};
struct BlobValues {
    std::string name;
    std::string schema;
    std::string bytes;
};
struct ForecastFrameValues {
    std::vector<ArrayValues> arrays;
    std::vector<SchedulerScalarValue> scheduler_scalars;
    std::vector<BlobValues> component_blobs;
    ForecastClock clock;
};

// Views of the values, valid while they live unchanged.
ForecastFrame frame_view(const ForecastFrameValues& values);
std::vector<ArrayCarrier> array_views(std::span<const ArrayValues> arrays);

// The carrier's words as the bytes of the artifact's payload or raw arena.
inline std::span<const std::uint8_t> carrier_bytes(const ArrayCarrier& carrier) {
    return {reinterpret_cast<const std::uint8_t*>(carrier.words.data()), carrier.words.size_bytes()};
}
inline std::span<const std::uint8_t> blob_bytes(const ComponentBlob& blob) {
    return {reinterpret_cast<const std::uint8_t*>(blob.bytes.data()), blob.bytes.size()};
}

// Pairs of references into the caller's contract and frame; nothing is copied, so the
// contract and the frame must outlive the checked frame.
struct CheckedArray {
    const ArraySpec* spec = nullptr;
    const ArrayCarrier* carrier = nullptr;
};
struct CheckedScalar {
    const SchedulerScalarSpec* spec = nullptr;
    const SchedulerScalarValue* value = nullptr;
};
struct CheckedBlob {
    const ComponentBlobSpec* spec = nullptr;
    const ComponentBlob* blob = nullptr;
};

struct CheckedForecastFrame {
    std::vector<CheckedArray> arrays;              // contract order
    std::vector<CheckedScalar> scheduler_scalars;  // contract order
    std::vector<CheckedBlob> component_blobs;      // contract order
    ForecastClock clock;                           // passed through unchecked
};

// Name sets, then scalar types, blob schemas and sizes, array word counts; the first
// failure is returned and callers add no context.
Result<CheckedForecastFrame> check_carriers_against_contract(const ForecastContract& contract,
                                                             const ForecastFrame& frame);
Result<CheckedForecastFrame> check_carriers_against_contract(const ForecastContract& contract,
                                                             std::span<const ArrayCarrier> arrays,
                                                             std::span<const SchedulerScalarValue> scheduler_scalars,
                                                             std::span<const ComponentBlob> component_blobs,
                                                             const ForecastClock& clock);
