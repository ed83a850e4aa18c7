#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/artifact_reader.h"
#include "forecast/forecast_clock.h"

// How a pair records the scheduler at the end of one completed large step: 17 typed
// scalars (the typed cadence) whose values follow from the step and the mass1 ledger
// alone, and an opaque extension document of further values that the pair stores
// unchanged as a component blob.
namespace child_post_step {

// Where a typed cadence value comes from.
enum class CadenceValue : std::uint8_t { step, mass1, yes, no, one };

struct TypedCadenceScalar {
    std::string_view name;
    SchedulerScalarType type;
    CadenceValue value;
};

// The 17 scalars in name byte order; both contracts of both families declare them.
const std::array<TypedCadenceScalar, 17>& typed_cadence();

inline constexpr std::uint64_t child_scheduler_extension_max_nbytes = 131072;

// The validated extension bytes, unchanged: 1 to 131,072 bytes of the canonical document
// "kz3.scheduler-extension/v1" whose entries are namespaced keys (none a typed cadence
// name) with bool, number or string values. The first failing check is the refusal.
Result<std::string> parse_child_scheduler_extension(std::string_view bytes);

// The 17 values of a completed large step, after the clock and mass ledger check (whose
// refusals pass unchanged).
Result<std::vector<SchedulerScalarValue>> child_scheduler_state(const ForecastClock& clock, double mass1);

// A second owned list of the same values.
std::vector<SchedulerScalarValue> clone_scheduler_scalars(std::span<const SchedulerScalarValue> values);

// Nothing when the artifact's scalars are exactly what child_scheduler_state builds from
// its clock and `mass1` (binary64 values compared as numbers); else the clock refusal or
// "child post-step scheduler scalars differ from safe cadence".
Result<void> check_safe_cadence(const ForecastArtifact& artifact, double mass1);

}  // namespace child_post_step
