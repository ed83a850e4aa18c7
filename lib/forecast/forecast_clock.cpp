/*
 * Validates the forecast clock and scheduler scalars and converts them between native values and
 * their JSON header form. Doubles are written as 16 lowercase hex characters of their bit
 * patterns, so values round-trip exactly. parse_f64_bits_field reads them back, and
 * check_forecast_clock requires a finite nonnegative model time and a finite positive dt. Reading
 * a header checks each object's key set, then each field's JSON type, then the parsed values, and
 * returns the first failure. Scalars must match the contract's specs one to one, in order, by name
 * and type; writing produces either name/type/value objects or one object keyed by name.
 */
#include "forecast/forecast_clock.h"

#include <array>
#include <bit>
#include <cmath>

#include "base/fatal.h"
#include "base/messages.h"
#include "forecast/forecast_json_internal.h"
#include "json/json_access.h"

namespace {

// The clock object's key set, checked by json_object_with_keys before any field is read;
// forecast_clock_to_json writes the same three names.
constexpr std::array<std::string_view, 3> clock_keys = {"dt_f64_bits", "model_time_f64_bits", "step"};
constexpr std::array<std::string_view, 3> scalar_keys = {"name", "type", "value"};

// Finite exactly when the 11 exponent bits are not all ones; NaN and both infinities fail, while
// zeros and subnormals pass.
bool is_finite_bits(std::uint64_t bits) { return (bits & 0x7ff0000000000000ULL) != 0x7ff0000000000000ULL; }

std::string finite_f64_scalar_error(std::string_view name, std::uint64_t bits) {
    return "scheduler scalar " + std::string(name) + " must contain a finite f64; got " +
           f64_message_text(std::bit_cast<double>(bits));
}

Result<ScalarValue> read_scalar_value(const JsonValue& value, const SchedulerScalarSpec& spec) {
    switch (spec.type) {
        case SchedulerScalarType::i64: {
            const Result<std::int64_t> v = json_as_i64(value);
            if (!v) return fail(scalar_error_context(spec.name, v.error()));
            return i64_scalar(*v);
        }
        case SchedulerScalarType::u64: {
            const Result<std::uint64_t> v = json_as_u64(value);
            if (!v) return fail(scalar_error_context(spec.name, v.error()));
            return u64_scalar(*v);
        }
        // An f64 scalar is stored as a JSON string of hex bits, never as a JSON number, and must
        // decode to a finite value.
        case SchedulerScalarType::f64_bits: {
            const Result<std::string_view> text = json_as_str(value);
            if (!text) return fail(scalar_error_context(spec.name, text.error()));
            const Result<std::uint64_t> bits = parse_f64_bits_field("scalar " + spec.name, *text);
            if (!bits) return fail(bits.error());
            if (!is_finite_bits(*bits)) return fail(finite_f64_scalar_error(spec.name, *bits));
            return f64_bits_scalar(*bits);
        }
        case SchedulerScalarType::boolean:
            if (value.kind != JsonKind::boolean) return fail("scalar " + spec.name + " value is not a JSON boolean");
            return bool_scalar(value.boolean);
    }
    // Reached only if spec.type holds none of the four enumerators.
    return fail("scalar " + spec.name + " value is not a JSON boolean");
}

}  // namespace

Result<ForecastClock> check_forecast_clock(std::uint64_t step, double model_time, double dt) {
    // NaN passes model_time < 0.0 but fails isfinite, and -0.0 is accepted because -0.0 < 0.0 is
    // false.
    if (!std::isfinite(model_time) || model_time < 0.0) {
        return fail("forecast model time must be finite and nonnegative; got " + f64_message_text(model_time));
    }
    // !(dt > 0.0) is true for NaN, +0 and -0, so each of them fails.
    if (!std::isfinite(dt) || !(dt > 0.0))
        return fail("forecast dt must be finite and positive; got " + f64_message_text(dt));
    // The clock keeps the exact bit patterns, so a -0.0 model time is stored with its sign bit
    // set.
    return ForecastClock{step, std::bit_cast<std::uint64_t>(model_time), std::bit_cast<std::uint64_t>(dt)};
}

Result<ForecastClock> check_forecast_clock_bits(std::uint64_t step, std::uint64_t model_time_f64_bits,
                                                std::uint64_t dt_f64_bits) {
    // The raw bits are reinterpreted and given the same checks, so a NaN or infinite pattern read
    // from a header fails here.
    return check_forecast_clock(step, std::bit_cast<double>(model_time_f64_bits), std::bit_cast<double>(dt_f64_bits));
}

Result<std::uint64_t> parse_f64_bits_field(std::string_view label, std::string_view text) {
    std::uint64_t bits = 0;
    // Uppercase, wrong length or any other character fails; "00000000000000ff" gives 255.
    bool is_well_formed = text.size() == 16;
    for (std::size_t i = 0; is_well_formed && i < text.size(); ++i) {
        const char c = text[i];
        const bool is_digit = c >= '0' && c <= '9';
        const bool is_letter = c >= 'a' && c <= 'f';
        is_well_formed = is_digit || is_letter;
        // Each character shifts four bits in, most significant first; after a bad character the
        // loop stops and the partial value is discarded.
        bits = (bits << 4) | static_cast<std::uint64_t>(is_digit ? c - '0' : c - 'a' + 10);
    }
    if (!is_well_formed) {
        return fail(std::string(label) + " f64 bits must be exactly 16 lowercase hexadecimal characters");
    }
    return bits;
}

Result<SchedulerScalarValue> new_scheduler_scalar(std::string name, ScalarValue value) {
    if (Result<void> r = check_carrier_name("scheduler scalar name", name); !r) return fail(r.error());
    // A scalar built in code is held to the same finiteness rule as one read from JSON.
    if (value.type == SchedulerScalarType::f64_bits && !is_finite_bits(value.word)) {
        return fail(finite_f64_scalar_error(name, value.word));
    }
    return SchedulerScalarValue{std::move(name), value};
}

Result<ForecastClock> read_header_clock(const JsonValue& clock) {
    if (Result<void> r = json_object_with_keys(clock, clock_keys, "forecast clock"); !r) return fail(r.error());
    // The key check above ensures these members exist, and all three JSON types are checked before
    // any hex text is parsed.
    const Result<std::uint64_t> step = json_as_u64(checked_member(clock, "step"));
    if (!step) return with_context("forecast clock.step", step.error());
    const Result<std::string_view> model_time_text = json_as_str(checked_member(clock, "model_time_f64_bits"));
    if (!model_time_text) return with_context("forecast clock.model_time_f64_bits", model_time_text.error());
    const Result<std::string_view> dt_text = json_as_str(checked_member(clock, "dt_f64_bits"));
    if (!dt_text) return with_context("forecast clock.dt_f64_bits", dt_text.error());
    const Result<std::uint64_t> model_time = parse_f64_bits_field("forecast model time", *model_time_text);
    if (!model_time) return fail(model_time.error());
    const Result<std::uint64_t> dt = parse_f64_bits_field("forecast dt", *dt_text);
    if (!dt) return fail(dt.error());
    return check_forecast_clock_bits(*step, *model_time, *dt);
}

Result<std::vector<SchedulerScalarValue>> read_header_scheduler_scalars(const JsonValue& scalars,
                                                                        std::span<const SchedulerScalarSpec> specs) {
    const Result<std::span<const JsonValue>> items = json_as_array(scalars);
    if (!items) return with_context("forecast scheduler scalars", items.error());
    // The count is compared before any item, so a missing or extra scalar is reported as a count
    // rather than as a name mismatch.
    if (items->size() != specs.size()) {
        return fail("forecast artifact has " + std::to_string(items->size()) +
                    " scheduler scalars; contract requires " + std::to_string(specs.size()));
    }
    constexpr std::string_view label = "forecast scheduler scalar";
    std::vector<SchedulerScalarValue> values;
    values.reserve(specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const JsonValue& item = (*items)[i];
        const SchedulerScalarSpec& spec = specs[i];
        if (Result<void> r = json_object_with_keys(item, scalar_keys, label); !r) return fail(r.error());
        // Name and type must equal the spec at the same position, so two swapped scalars fail on
        // name.
        if (Result<void> r = require_string_field_equals(item, "name", spec.name, label); !r) return fail(r.error());
        const std::string_view type_text = scheduler_scalar_type_text(spec.type);
        if (Result<void> r = require_string_field_equals(item, "type", type_text, label); !r) return fail(r.error());
        const Result<ScalarValue> value = read_scalar_value(checked_member(item, "value"), spec);
        if (!value) return fail(value.error());
        // The stored name is the spec's, which equals the JSON text just checked.
        values.push_back(SchedulerScalarValue{spec.name, *value});
    }
    return values;
}

std::string scalar_error_context(std::string_view name, std::string_view message) {
    return "scalar " + std::string(name) + ": " + std::string(message);
}

JsonValue forecast_clock_to_json(const ForecastClock& clock) {
    return json_object({{"dt_f64_bits", f64_bits_json_string(clock.dt_f64_bits)},
                        {"model_time_f64_bits", f64_bits_json_string(clock.model_time_f64_bits)},
                        {"step", json_u64(clock.step)}});
}

JsonValue scheduler_scalar_to_json(const SchedulerScalarSpec& spec, const SchedulerScalarValue& value) {
    JsonValue json_value;
    switch (spec.type) {
        case SchedulerScalarType::i64:
            json_value = json_i64(scalar_as_i64(value.value));
            break;
        case SchedulerScalarType::u64:
            json_value = json_u64(value.value.word);
            break;
        case SchedulerScalarType::f64_bits:
            json_value = f64_bits_json_string(value.value.word);
            break;
        case SchedulerScalarType::boolean:
            json_value = json_bool(value.value.boolean);
            break;
    }
    // Each scalar's type text comes from the spec rather than from the value, and is written
    // beside the name and value.
    return json_object({{"name", json_string(spec.name)},
                        {"type", json_string(std::string(scheduler_scalar_type_text(spec.type)))},
                        {"value", std::move(json_value)}});
}

JsonValue scheduler_scalar_value_json(const ScalarValue& value) {
    switch (value.type) {
        case SchedulerScalarType::u64:
            return json_u64(value.word);
        case SchedulerScalarType::i64:
            return json_i64(scalar_as_i64(value));
        case SchedulerScalarType::f64_bits:
            return f64_bits_json_string(value.word);
        case SchedulerScalarType::boolean:
            return json_bool(value.boolean);
    }
    // Every enumerator returns above; this stops the process for a type value outside them.
    fatal_invariant("scheduler scalar type is one of the four");
}

JsonValue scheduler_scalars_json(std::span<const SchedulerScalarValue> values) {
    JsonValue scalars = json_object();
    // Each value becomes one member keyed by its name, without its type.
    scalars.members.reserve(values.size());
    for (const SchedulerScalarValue& value : values)
        json_object_add(scalars, value.name, scheduler_scalar_value_json(value.value));
    return scalars;
}
