#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_contract.h"

// What a publisher is given beside its contract, and the proof that the two match.

struct ArrayCarrier {
    std::string name;
    std::vector<std::uint32_t> words;  // binary32 bit patterns, never touched as floats
};

struct ComponentBlob {
    std::string name;
    std::string schema;
    std::string bytes;  // opaque
};

struct ForecastFrame {
    std::vector<ArrayCarrier> arrays;
    std::vector<SchedulerScalarValue> scheduler_scalars;
    std::vector<ComponentBlob> component_blobs;
    ForecastClock clock;
};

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
