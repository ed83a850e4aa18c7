/*
 * Holds the safe-boundary rules of a KZ3 checkpoint for its carriers, its clock and its scheduler
 * scalars. Carrier checks build a name index and run in a fixed order: inventory, finite words,
 * positive group, nonnegative group, then twin pairs, returning the first failure. The public
 * overloads either scan the words themselves and compare pairs word by word, or take the reader's
 * scans and optional digests. build_scheduler_state writes the sixteen typed cadence scalars in
 * name order, and read_scheduler_state refuses any set that is not exactly those names at their
 * safe-boundary values.
 */
#include "kz3_checkpoint/scheduler_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "base/messages.h"
#include "carrier_names/checkpoint_carrier_names.h"
#include "kz3_checkpoint/scheduler_extension.h"

namespace {

// Each carrier's position in the list, by name (the first of equal names).
using CarrierIndex = std::map<std::string_view, std::size_t>;

// The carriers with what a pass over their words found: a scan each, and a SHA-256 each
// when the reader hashed them (equal digests prove equal words).
struct CarrierEvidence {
    // scans, and sha256s when present, run parallel to carriers by index.
    std::span<const ArrayCarrier> carriers;
    std::span<const Float32WordScan> scans;
    std::span<const std::string> sha256s;  // empty: compare the words themselves
};

// For example name T, rule positive and word 7 give "KZ3 carrier T must be positive; word 7 is "
// followed by f32_bits_text of the word.
std::string word_fault(std::string_view name, std::string_view rule, std::uint64_t index, std::uint32_t word) {
    return "KZ3 carrier " + std::string(name) + " must be " + std::string(rule) + "; word " + std::to_string(index) +
           " is " + f32_bits_text(word);
}

Result<std::size_t> find_carrier(const CarrierIndex& index, std::string_view name) {
    const auto found = index.find(name);
    if (found == index.end()) return fail("KZ3 carrier " + std::string(name) + " is missing");
    return found->second;
}

// Reports the first carrier in list order with a non-finite word, at the index its scan recorded.
Result<void> check_finite_words(const CarrierEvidence& evidence) {
    for (std::size_t i = 0; i < evidence.carriers.size(); ++i) {
        const std::uint64_t bad = evidence.scans[i].first_nonfinite;
        if (bad == Float32WordScan::none) continue;
        const ArrayCarrier& carrier = evidence.carriers[i];
        return fail("KZ3 carrier " + carrier.name + " contains non-finite bits " + f32_bits_text(carrier.words[bad]) +
                    " at word " + std::to_string(bad));
    }
    return {};
}

// The first word of each named carrier that breaks the rule, as its scan found it.
Result<void> check_sign_group(const CarrierEvidence& evidence, const CarrierIndex& index,
                              std::span<const std::string_view> names, std::string_view rule,
                              std::uint64_t Float32WordScan::*first_bad) {
    // Names are checked in list order; first_bad picks which scan field holds the failing index,
    // and a name absent from the index is reported as missing.
    for (const std::string_view name : names) {
        const Result<std::size_t> at = find_carrier(index, name);
        if (!at) return fail(at.error());
        const std::uint64_t bad = evidence.scans[*at].*first_bad;
        if (bad != Float32WordScan::none) return fail(word_fault(name, rule, bad, evidence.carriers[*at].words[bad]));
    }
    return {};
}

Result<void> check_pairs(const CarrierEvidence& evidence, const CarrierIndex& index) {
    for (const auto& [a_name, b_name] : twin_checkpoint_carriers) {
        const Result<std::size_t> a = find_carrier(index, a_name);
        if (!a) return fail(a.error());
        const Result<std::size_t> b = find_carrier(index, b_name);
        if (!b) return fail(b.error());
        const std::string pair = std::string(a_name) + "/" + std::string(b_name);
        const std::span<const std::uint32_t> aw = evidence.carriers[*a].words;
        const std::span<const std::uint32_t> bw = evidence.carriers[*b].words;
        if (aw.size() != bw.size()) return fail("KZ3 safe-boundary pair " + pair + " lengths differ");
        // Digests count only when the reader supplied them and a's is non-empty; unequal digests
        // fall through to the word comparison, which then names the differing word.
        const bool is_hashed = !evidence.sha256s.empty() && !evidence.sha256s[*a].empty();
        if (is_hashed && evidence.sha256s[*a] == evidence.sha256s[*b]) continue;
        // The lengths are equal here, so mismatch never reads past bw.
        const auto [at, _] = std::mismatch(aw.begin(), aw.end(), bw.begin());
        if (at != aw.end()) {
            return fail("KZ3 safe-boundary pair " + pair + " differs at word " + std::to_string(at - aw.begin()));
        }
    }
    return {};
}

Result<void> check_carrier_evidence(const CarrierEvidence& evidence) {
    CarrierIndex index;
    // emplace keeps the first of equal names, so a duplicate shrinks the index: six carriers with
    // one repeated name give five entries and fail the count check below.
    for (std::size_t i = 0; i < evidence.carriers.size(); ++i)
        index.emplace(evidence.carriers[i].name, i);
    if (index.empty() || index.size() != safe_boundary_carrier_count) return fail("KZ3 array inventory changed");
    // Because the finite check runs first, a NaN or infinity is reported as non-finite, never as a
    // sign-group fault.
    if (Result<void> r = check_finite_words(evidence); !r) return r;
    if (Result<void> r = check_sign_group(evidence, index, positive_checkpoint_carriers, "positive",
                                          &Float32WordScan::first_not_positive);
        !r) {
        return r;
    }
    if (Result<void> r = check_sign_group(evidence, index, not_negative_checkpoint_carriers, "nonnegative",
                                          &Float32WordScan::first_negative);
        !r) {
        return r;
    }
    return check_pairs(evidence, index);
}

struct SafeValue {
    std::string_view name;
    ScalarValue value;
};

// The flags and stage counters that every safe-boundary checkpoint carries, in name order.
const std::array<SafeValue, 11> fixed_cadence{{
    {"large_step_boundary", bool_scalar(true)},
    {"moist_buoyancy_applied", bool_scalar(false)},
    {"moist_post_acoustic_ready", bool_scalar(false)},
    {"moist_terms_ready", bool_scalar(false)},
    {"next_stage", i64_scalar(1)},
    {"post_stage_hook_active", bool_scalar(false)},
    {"quiescent_capture", bool_scalar(true)},
    {"radiation_history_initialized", bool_scalar(true)},
    {"scalar_completed", bool_scalar(false)},
    {"scalar_next_nrk", i64_scalar(1)},
    {"solve1_ready", bool_scalar(false)},
}};

// Booleans compare their flag; other types compare the raw word, so f64 values compare by bits and
// +0 differs from -0.
bool same_scalar(const ScalarValue& a, const ScalarValue& b) {
    if (a.type != b.type) return false;
    if (a.type == SchedulerScalarType::boolean) return a.boolean == b.boolean;
    return a.word == b.word;
}

}  // namespace

// For example 0x3ff0000000000000 (1.0) and the smallest subnormal, 1, pass. Zero, any word with
// the sign bit set, and any with all exponent bits set (infinities and NaNs) fail.
bool is_finite_positive_f64_bits(std::uint64_t bits) {
    constexpr std::uint64_t sign = std::uint64_t{1} << 63;
    constexpr std::uint64_t exponent = 0x7ff0000000000000;
    return (bits & sign) == 0 && bits != 0 && (bits & exponent) != exponent;
}

Result<void> check_checkpoint_clock(const ForecastClock& clock, std::uint64_t completed_transitions) {
    if (clock.dt_f64_bits != kz3_dt_f64_bits) return fail("KZ3 checkpoint clock dt differs from the sealed selection");
    if (clock.step == 0 || clock.step != completed_transitions) {
        return fail("KZ3 checkpoint requires one or more completed equal large-step/physics transitions");
    }
    // The count converts with round-to-nearest-even; halving is exact, so the product is one
    // well-defined binary64 whatever the floating-point settings.
    const double required = static_cast<double>(completed_transitions) * 0.5;
    if (std::bit_cast<std::uint64_t>(required) != clock.model_time_f64_bits) {
        return fail("KZ3 model time does not equal completed_large_steps * dt at the safe boundary");
    }
    return {};
}

// With no digests passed, every twin pair is compared word by word.
Result<void> check_safe_boundary_carriers(std::span<const ArrayCarrier> carriers) {
    std::vector<Float32WordScan> scans;
    scans.reserve(carriers.size());
    for (const ArrayCarrier& carrier : carriers)
        scans.push_back(scan_float32_words(carrier.words));
    return check_carrier_evidence({carriers, scans, {}});
}

Result<void> check_safe_boundary_carriers(std::span<const ArrayCarrier> carriers,
                                          std::span<const Float32WordScan> scans,
                                          std::span<const std::string> sha256s) {
    // Uneven spans are a caller's fault, not bad input, so they reach fatal_invariant instead of
    // an error.
    if (scans.size() != carriers.size() || (!sha256s.empty() && sha256s.size() != carriers.size())) {
        fatal_invariant("safe-boundary evidence does not match the carriers");
    }
    return check_carrier_evidence({carriers, scans, sha256s});
}

Result<std::vector<SchedulerScalarValue>> build_scheduler_state(std::uint64_t step, std::uint64_t completed_transitions,
                                                                std::uint64_t mass1_f64_bits) {
    // Five scalars come from the arguments and eleven from fixed_cadence, sixteen in all, matching
    // typed_cadence_names.
    std::vector<SafeValue> entries{
        {"completed_large_steps", u64_scalar(step)},
        {"completed_wsm6_bridge_calls", u64_scalar(completed_transitions)},
        {"completed_wsm6_component_calls", u64_scalar(completed_transitions)},
        {"completed_wsm6_transitions", u64_scalar(completed_transitions)},
        {"mass1_f64", f64_bits_scalar(mass1_f64_bits)},
    };
    entries.insert(entries.end(), fixed_cadence.begin(), fixed_cadence.end());
    // Sorting interleaves the two groups by name: mass1_f64, for example, falls between
    // large_step_boundary and moist_buoyancy_applied, giving the byte order read_scheduler_state
    // expects.
    std::sort(entries.begin(), entries.end(), [](const SafeValue& a, const SafeValue& b) { return a.name < b.name; });
    std::vector<SchedulerScalarValue> state;
    state.reserve(entries.size());
    for (const SafeValue& entry : entries) {
        // A refusal from new_scheduler_scalar ends the build with its error.
        Result<SchedulerScalarValue> value = new_scheduler_scalar(std::string(entry.name), entry.value);
        if (!value) return fail(value.error());
        state.push_back(std::move(*value));
    }
    return state;
}

Result<SchedulerReadBack> read_scheduler_state(std::span<const SchedulerScalarValue> values, std::uint64_t step) {
    // emplace keeps the first of repeated names, so a duplicate leaves the map short and fails the
    // inventory test.
    std::map<std::string_view, const ScalarValue*> index;
    for (const SchedulerScalarValue& v : values)
        index.emplace(v.name, &v.value);
    const std::span<const std::string_view> names = typed_cadence_names();
    // The map iterates in sorted key order, so equality against the sorted name list proves the
    // exact set of sixteen names.
    const bool is_inventory = index.size() == names.size() &&
                              std::equal(names.begin(), names.end(), index.begin(),
                                         [](std::string_view name, const auto& entry) { return name == entry.first; });
    if (!is_inventory) return fail("KZ3 scheduler scalar inventory changed");
    // index.at cannot throw from here on, since every typed name is present.
    if (!same_scalar(*index.at("completed_large_steps"), u64_scalar(step))) {
        return fail("KZ3 scheduler scalar completed_large_steps is not at its safe-boundary value");
    }
    for (const SafeValue& safe : fixed_cadence) {
        if (!same_scalar(*index.at(safe.name), safe.value)) {
            return fail("KZ3 scheduler scalar " + std::string(safe.name) + " is not at its safe-boundary value");
        }
    }
    const ScalarValue& transitions = *index.at("completed_wsm6_transitions");
    if (transitions.type != SchedulerScalarType::u64) return fail("KZ3 completed transition cadence is missing");
    // Both counts must match the transition count in type and word.
    for (const std::string_view name : {"completed_wsm6_bridge_calls", "completed_wsm6_component_calls"}) {
        if (!same_scalar(*index.at(name), transitions)) return fail("KZ3 WSM6 bridge/component cadence diverged");
    }
    if (transitions.word == 0 || transitions.word != step) {
        return fail("KZ3 post-large-step checkpoint requires positive equal step/WSM6 cadence");
    }
    const ScalarValue& mass1 = *index.at("mass1_f64");
    if (mass1.type != SchedulerScalarType::f64_bits || !is_finite_positive_f64_bits(mass1.word)) {
        return fail("KZ3 mass1 ledger is missing or invalid");
    }
    return SchedulerReadBack{step, mass1.word};
}
