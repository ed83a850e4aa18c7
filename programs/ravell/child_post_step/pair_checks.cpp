/*
 * Runs the plausibility checks over a ChildRawArena in a fixed order and stops at the first
 * refusal. The carriers are first indexed by name and counted. Then every word must be finite and
 * the sign tables must hold. Last come either the raw-bit twin pairs (checkpoint) or the static
 * carriers' digests (history). Value verdicts come from one Float32WordScan per carrier, reused
 * from the arena when it holds exactly one scan per carrier and recomputed otherwise. The name
 * index keys are string_views into the carriers' own names, so an index is usable only while the
 * arena's carrier vector stays unchanged.
 */
#include "child_post_step/pair_checks.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/messages.h"
#include "deployment/pins.h"

namespace child_post_step {

namespace {

using CarrierIndex = std::map<std::string_view, const ArrayCarrier*>;

// An absent name becomes the "is missing" refusal, which every later check passes on as its own
// verdict.
Result<const ArrayCarrier*> carrier_named(const CarrierIndex& index, std::string_view name) {
    const auto it = index.find(name);
    if (it == index.end()) return fail("child carrier " + std::string(name) + " is missing");
    return it->second;
}

// Where each carrier first breaks a value rule: the reader's scan, taken while the words
// were in cache, or one made now.
Float32WordScan scan_of(const ChildRawArena& arena, const ArrayCarrier& carrier) {
    // The position comes from pointer subtraction, so carrier must be an element of arena.carriers
    // itself and not a copy, or the stored scan read here belongs to another carrier.
    const auto at = static_cast<std::size_t>(&carrier - arena.carriers.data());
    // Stored scans are used only when their count matches the carrier count; any other count makes
    // every carrier be rescanned here.
    if (arena.word_scans.size() == arena.carriers.size()) return arena.word_scans[at];
    return scan_float32_words(carrier.words);
}

// Carriers are visited in arena order, so when two carriers hold non-finite words the one stored
// first is named, at its first such word.
Result<void> check_finite(const ChildRawArena& arena) {
    for (const ArrayCarrier& carrier : arena.carriers) {
        const std::uint64_t at = scan_of(arena, carrier).first_nonfinite;
        if (at != Float32WordScan::none) {
            return fail("child carrier " + carrier.name + " contains non-finite bits " +
                        f32_bits_text(carrier.words[at]) + " at word " + std::to_string(at));
        }
    }
    return {};
}

// "child carrier {} {verdict} at word {}: {bits}" for the first word of the first listed
// carrier that breaks the rule.
Result<void> check_sign_rule(const ChildRawArena& arena, const CarrierIndex& index,
                             std::span<const std::string_view> names, std::uint64_t Float32WordScan::*first_breach,
                             std::string_view verdict) {
    // Names are taken in table order, not arena order, so the refusal names the earliest listed
    // carrier that breaks the rule, even if another carrier breaks it at a lower word.
    for (const std::string_view name : names) {
        const Result<const ArrayCarrier*> carrier = carrier_named(index, name);
        if (!carrier) return fail(carrier.error());
        // The member pointer picks which field of the scan this rule reads, so one loop serves
        // both the not-positive and the negative rule.
        const std::uint64_t at = scan_of(arena, **carrier).*first_breach;
        if (at != Float32WordScan::none) {
            return fail("child carrier " + std::string(name) + " " + std::string(verdict) + " at word " +
                        std::to_string(at) + ": " + f32_bits_text((*carrier)->words[at]));
        }
    }
    return {};
}

Result<void> check_signs(const ChildRawArena& arena, const CarrierIndex& index,
                         std::span<const std::string_view> positive, std::span<const std::string_view> not_negative) {
    // The whole positive table is checked before any not-negative carrier, so a zero prs word is
    // reported ahead of a negative tkea word.
    if (Result<void> r =
            check_sign_rule(arena, index, positive, &Float32WordScan::first_not_positive, "is not positive");
        !r) {
        return r;
    }
    return check_sign_rule(arena, index, not_negative, &Float32WordScan::first_negative, "is negative");
}

Result<void> check_duplicate_pairs(const CarrierIndex& index) {
    // Twins must match in length and in every 32-bit word; comparing bits rather than floats makes
    // +0 against -0, or two different NaN payloads, a difference.
    for (const auto& [first_name, second_name] : twin_checkpoint_carriers) {
        const Result<const ArrayCarrier*> first = carrier_named(index, first_name);
        if (!first) return fail(first.error());
        const Result<const ArrayCarrier*> second = carrier_named(index, second_name);
        if (!second) return fail(second.error());
        const std::string pair_text = std::string(first_name) + "/" + std::string(second_name);
        const std::span<const std::uint32_t> a = (*first)->words;
        const std::span<const std::uint32_t> b = (*second)->words;
        if (a.size() != b.size()) return fail("child carriers " + pair_text + " lengths differ");
        // std::mismatch reads b over a's length, which the size test just above keeps in bounds.
        const auto [at, unused] = std::mismatch(a.begin(), a.end(), b.begin());
        if (at != a.end()) {
            return fail("child carriers " + pair_text + " differ raw-bit at word " + std::to_string(at - a.begin()));
        }
    }
    return {};
}

Result<void> check_static_carriers(const ChildRawArena& arena, const CarrierIndex& index, PairFamily family) {
    for (const std::string_view name : child_static_carriers) {
        if (Result<const ArrayCarrier*> carrier = carrier_named(index, name); !carrier) return fail(carrier.error());
        // A name with no digest in the arena's map is refused just like one whose digest differs
        // from the family's pin.
        const auto digest = arena.carrier_sha256.find(name);
        if (digest != arena.carrier_sha256.end() && digest->second == child_static_carrier_sha256(family, name)) {
            continue;
        }
        // Only the wording of the refusal depends on the family; the test itself is the same for
        // both.
        if (family == PairFamily::real) {
            return fail("child history static carrier " + std::string(name) + " differs from its sealed source");
        }
        return fail("idealized history static carrier " + std::string(name) + " differs from its source authority");
    }
    return {};
}

}  // namespace

Result<void> check_child_clock(const ForecastClock& clock, double mass1) {
    // dt is compared by its binary64 bits, so any value other than exactly 0.5 is refused before
    // the step is looked at.
    if (clock.dt_f64_bits != child_dt_f64_bits) return fail("child post-step dt differs from exact 0.5 s selection");
    // A step of zero is refused even when its model time is zero and would otherwise match.
    if (clock.step == 0) return fail("fresh child step zero is not a post-step checkpoint");
    // The step converts to binary64 rounding to nearest; the product by 0.5 is then exact.
    const double model_time = static_cast<double>(clock.step) * 0.5;
    // Example: step 7 gives 3.5, bits 0x400c000000000000; step 2^53 + 1 rounds to 2^53 on
    // conversion, so its halved time is 2^52, bits 0x4330000000000000, and is accepted.
    if (std::bit_cast<std::uint64_t>(model_time) != clock.model_time_f64_bits) {
        return fail("child model time does not equal completed steps times dt");
    }
    // The negated comparison also refuses NaN, +0 and -0, and isfinite refuses the infinities; a
    // positive subnormal passes both tests.
    if (!std::isfinite(mass1) || !(mass1 > 0.0)) return fail("child mass1 ledger must be finite and positive");
    return {};
}

Result<std::map<std::string_view, const ArrayCarrier*>> index_child_carriers(std::span<const ArrayCarrier> carriers,
                                                                             std::size_t expected_count,
                                                                             std::string_view label) {
    CarrierIndex index;
    // emplace keeps the first carrier of a repeated name, so a duplicate leaves the index one
    // entry shorter than the carrier list: 37 carriers with one name twice give 36 entries.
    for (const ArrayCarrier& carrier : carriers)
        index.emplace(carrier.name, &carrier);
    // Both counts must match, so a missing carrier and a repeated name are refused with the same
    // inventory message.
    if (carriers.size() != expected_count || index.size() != expected_count) {
        return fail("child " + std::string(label) + " array inventory changed");
    }
    return index;
}

Result<void> check_child_checkpoint_carriers(const ChildRawArena& arena) {
    const Result<CarrierIndex> index = index_child_carriers(arena.carriers, 37, "checkpoint");
    if (!index) return fail(index.error());
    if (Result<void> r = check_finite(arena); !r) return r;
    if (Result<void> r =
            check_signs(arena, *index, positive_checkpoint_carriers, not_negative_checkpoint_carriers_pair_order);
        !r) {
        return r;
    }
    return check_duplicate_pairs(*index);
}

Result<void> check_child_history_carriers(const ChildRawArena& arena, PairFamily family) {
    const Result<CarrierIndex> index = index_child_carriers(arena.carriers, 13, "history");
    if (!index) return fail(index.error());
    if (Result<void> r = check_finite(arena); !r) return r;
    if (Result<void> r = check_signs(arena, *index, child_history_positive, child_history_not_negative); !r) return r;
    return check_static_carriers(arena, *index, family);
}

// Looks the name up by its position in child_static_carriers and returns the pin at the same
// position in the family's table.
std::string_view child_static_carrier_sha256(PairFamily family, std::string_view name) {
    using Pins = std::array<std::string_view, 3>;  // in the order of child_static_carriers
    static constexpr Pins real_pins{deployment_pins::real_child_static_terrain_msl_sha256,
                                    deployment_pins::real_child_static_zf_sha256,
                                    deployment_pins::real_child_static_total_geopotential_zf_sha256};
    static constexpr Pins idealized_pins{deployment_pins::idealized_static_terrain_msl_sha256,
                                         deployment_pins::idealized_static_zf_sha256,
                                         deployment_pins::idealized_static_total_geopotential_zf_sha256};
    const Pins& pins = family == PairFamily::real ? real_pins : idealized_pins;
    for (std::size_t i = 0; i < child_static_carriers.size(); ++i) {
        if (child_static_carriers[i] == name) return pins[i];
    }
    // A name outside child_static_carriers yields an empty view.
    return {};
}

}  // namespace child_post_step
