#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "json/json.h"

// The model clock of a captured state and the typed scheduler scalars of an artifact.
// Binary64 values are carried as their bit patterns so nothing is ever rounded.

struct ForecastClock {
    std::uint64_t step = 0;
    std::uint64_t model_time_f64_bits = 0;  // finite, not negative (-0.0 passes)
    std::uint64_t dt_f64_bits = 0;          // finite, positive
};

// A typed scalar value: `word` holds the i64 (two's complement), the u64 or the binary64
// bits; `boolean` holds a "bool".
struct ScalarValue {
    SchedulerScalarType type = SchedulerScalarType::u64;
    std::uint64_t word = 0;
    bool boolean = false;
};

inline ScalarValue i64_scalar(std::int64_t value) {
    return {SchedulerScalarType::i64, static_cast<std::uint64_t>(value), false};
}
inline ScalarValue u64_scalar(std::uint64_t value) { return {SchedulerScalarType::u64, value, false}; }
inline ScalarValue f64_bits_scalar(std::uint64_t bits) { return {SchedulerScalarType::f64_bits, bits, false}; }
inline ScalarValue bool_scalar(bool value) { return {SchedulerScalarType::boolean, 0, value}; }
inline std::int64_t scalar_as_i64(const ScalarValue& value) { return static_cast<std::int64_t>(value.word); }

struct SchedulerScalarValue {
    std::string name;
    ScalarValue value;
};

// The only maker of a ForecastClock: model time first, then dt.
Result<ForecastClock> check_forecast_clock(std::uint64_t step, double model_time, double dt);
// Same rules on bit patterns.
Result<ForecastClock> check_forecast_clock_bits(std::uint64_t step, std::uint64_t model_time_f64_bits,
                                                std::uint64_t dt_f64_bits);

// Exactly 16 characters of 0-9 a-f; finiteness is the caller's rule.
Result<std::uint64_t> parse_f64_bits_field(std::string_view label, std::string_view text);

Result<SchedulerScalarValue> new_scheduler_scalar(std::string name, ScalarValue value);

// The header members `clock` and `scheduler_scalars`. Their messages carry no prefix.
Result<ForecastClock> read_header_clock(const JsonValue& clock);
Result<std::vector<SchedulerScalarValue>> read_header_scheduler_scalars(const JsonValue& scalars,
                                                                        std::span<const SchedulerScalarSpec> specs);

// "scalar {name}: {message}"
std::string scalar_error_context(std::string_view name, std::string_view message);

// The JSON forms written into a header.
JsonValue forecast_clock_to_json(const ForecastClock& clock);
JsonValue scheduler_scalar_to_json(const SchedulerScalarSpec& spec, const SchedulerScalarValue& value);

// A scalar's value as documents carry it: "i64" and "u64" as decimal numbers, "f64-bits"
// as an F64Bits string, "bool" as true or false.
JsonValue scheduler_scalar_value_json(const ScalarValue& value);
// One member a scalar, named by it, in the order given (a writer sorts them by name).
JsonValue scheduler_scalars_json(std::span<const SchedulerScalarValue> values);
