/*
 * Reads the scheduler extension, and builds or checks the typed cadence scalars that a child
 * post-step artifact must carry. A fixed table of 17 names gives each name a scalar type and a
 * rule for its value: the clock step, the bit pattern of mass1, true, false or the integer 1.
 * child_scheduler_state turns the table into values for a checked clock, and check_safe_cadence
 * compares an artifact's scalars with those values as a name-keyed set.
 * parse_child_scheduler_extension accepts canonical extension JSON whose free-form entries use
 * namespaced keys that avoid every typed cadence name and hold only scalar JSON values.
 */
#include "child_post_step/child_scheduler_record.h"

#include <algorithm>
#include <bit>
#include <map>

#include "child_post_step/child_operator_manifest.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_file_readers.h"
#include "json/json_access.h"

namespace child_post_step {

namespace {

constexpr std::string_view label = "child scheduler extension";
constexpr std::string_view differs_from_safe_cadence = "child post-step scheduler scalars differ from safe cadence";

using T = SchedulerScalarType;
using V = CadenceValue;
// These names are reserved: check_entries refuses any extension entry that uses one, and
// check_safe_cadence requires an artifact to hold all 17 and nothing else.
constexpr std::array<TypedCadenceScalar, 17> cadence{{
    {"completed_large_steps", T::u64, V::step},
    {"completed_wsm6_bridge_calls", T::u64, V::step},
    {"completed_wsm6_component_calls", T::u64, V::step},
    {"completed_wsm6_transitions", T::u64, V::step},
    {"history_record", T::u64, V::step},
    {"large_step_boundary", T::boolean, V::yes},
    {"mass1_f64", T::f64_bits, V::mass1},
    {"moist_buoyancy_applied", T::boolean, V::no},
    {"moist_post_acoustic_ready", T::boolean, V::no},
    {"moist_terms_ready", T::boolean, V::no},
    {"next_stage", T::i64, V::one},
    {"post_stage_hook_active", T::boolean, V::no},
    {"quiescent_capture", T::boolean, V::yes},
    {"radiation_history_initialized", T::boolean, V::yes},
    {"scalar_completed", T::boolean, V::no},
    {"scalar_next_nrk", T::i64, V::one},
    {"solve1_ready", T::boolean, V::no},
}};

bool is_typed_cadence_name(std::string_view key) {
    return std::any_of(cadence.begin(), cadence.end(), [&](const TypedCadenceScalar& s) { return s.name == key; });
}

// For example, at clock step 40 the five step entries become u64 40, mass1_f64 holds the raw
// 64-bit pattern of mass1, and next_stage and scalar_next_nrk both become i64 1.
ScalarValue cadence_value(const TypedCadenceScalar& scalar, std::uint64_t step, double mass1) {
    switch (scalar.value) {
        case V::step:
            return u64_scalar(step);
        case V::mass1:
            return f64_bits_scalar(std::bit_cast<std::uint64_t>(mass1));
        case V::yes:
            return bool_scalar(true);
        case V::no:
            return bool_scalar(false);
        case V::one:
            // V::one leaves the switch and takes the shared return below, so every path returns a
            // value.
            break;
    }
    return i64_scalar(1);
}

bool same_value(const ScalarValue& a, const ScalarValue& b) {
    // Differing types never match, so a u64 1 and an i64 1 differ; the two integer types then
    // compare by raw word.
    if (a.type != b.type) return false;
    switch (a.type) {
        case T::boolean:
            return a.boolean == b.boolean;
        case T::f64_bits:
            // As numbers: a NaN never matches, and +0 matches -0.
            return std::bit_cast<double>(a.word) == std::bit_cast<double>(b.word);
        case T::i64:
        case T::u64:
            break;
    }
    return a.word == b.word;
}

Result<void> check_entries(const JsonValue& extension) {
    const Result<const JsonValue*> entries_value = json_require_key(extension, "entries");
    if (!entries_value) return with_context(std::string(label) + ".entries", entries_value.error());
    const Result<std::span<const JsonMember>> entries = json_as_object(**entries_value);
    if (!entries) return with_context(std::string(label) + ".entries", entries.error());
    for (const JsonMember& entry : *entries) {
        // The key error already carries its message, so it is returned as is. The rules run in
        // this order: key form, then the collision test, then the value kind.
        if (Result<void> key = check_namespaced_child_key(entry.key); !key) return key;
        if (is_typed_cadence_name(entry.key)) {
            return fail("child scheduler extension key " + entry.key + " collides with typed cadence");
        }
        const JsonKind kind = entry.value.kind;
        // Null, arrays and objects are refused; any string, boolean or number passes with no check
        // of its content.
        if (kind != JsonKind::boolean && kind != JsonKind::number && kind != JsonKind::string) {
            return fail("child scheduler extension value " + entry.key + " must be scalar");
        }
    }
    return {};
}

}  // namespace

const std::array<TypedCadenceScalar, 17>& typed_cadence() { return cadence; }

Result<std::string> parse_child_scheduler_extension(std::string_view bytes) {
    // Both bounds are inclusive: an empty input fails, and an input of exactly
    // child_scheduler_extension_max_nbytes bytes passes this step.
    if (bytes.empty() || bytes.size() > child_scheduler_extension_max_nbytes) {
        return fail("child scheduler extension length is outside its v1 cap");
    }
    const Result<JsonValue> extension = read_canonical_json_object(bytes, label);
    if (!extension) return fail(extension.error());
    static constexpr std::array<std::string_view, 2> keys{"entries", "schema"};
    if (Result<void> r = json_object_with_keys(*extension, keys, label, KeySetWording::set); !r) return fail(r.error());
    if (Result<void> r = require_string_field_equals(*extension, "schema", "kz3.scheduler-extension/v1", label,
                                                     FixedTextWording::changed);
        !r) {
        return fail(r.error());
    }
    if (Result<void> r = check_entries(*extension); !r) return fail(r.error());
    // Returns the input bytes unchanged, not a re-serialization of the parsed value.
    return std::string(bytes);
}

Result<std::vector<SchedulerScalarValue>> child_scheduler_state(const ForecastClock& clock, double mass1) {
    // The clock and mass1 are checked before any value is built, so a refused clock yields no
    // partial list.
    if (Result<void> r = check_child_clock(clock, mass1); !r) return fail(r.error());
    std::vector<SchedulerScalarValue> values;
    values.reserve(cadence.size());
    // Values follow the order of the cadence table, and any refusal from new_scheduler_scalar ends
    // the build.
    for (const TypedCadenceScalar& scalar : cadence) {
        Result<SchedulerScalarValue> value =
            new_scheduler_scalar(std::string(scalar.name), cadence_value(scalar, clock.step, mass1));
        if (!value) return fail(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

std::vector<SchedulerScalarValue> clone_scheduler_scalars(std::span<const SchedulerScalarValue> values) {
    return {values.begin(), values.end()};
}

Result<void> check_safe_cadence(const ForecastArtifact& artifact, double mass1) {
    const Result<std::vector<SchedulerScalarValue>> expected = child_scheduler_state(artifact.clock, mass1);
    if (!expected) return fail(expected.error());
    std::map<std::string_view, const ScalarValue*> found;
    for (const SchedulerScalarValue& scalar : artifact.scheduler_scalars)
        found.emplace(scalar.name, &scalar.value);
    // A name given twice is a difference too, though a verified artifact cannot hold one.
    if (found.size() != artifact.scheduler_scalars.size() || found.size() != expected->size()) {
        return fail(std::string(differs_from_safe_cadence));
    }
    // With the sizes equal and every expected name found with an equal value, the artifact holds
    // exactly the expected set; the order of its scalars does not matter.
    for (const SchedulerScalarValue& want : *expected) {
        const auto it = found.find(want.name);
        if (it == found.end() || !same_value(*it->second, want.value)) {
            return fail(std::string(differs_from_safe_cadence));
        }
    }
    return {};
}

}  // namespace child_post_step
