/*
 * Table-driven tests of the pair checks. Each case starts from sample carriers that pass every
 * check, applies one damage lambda, builds the arena from the damaged words, and expects either
 * acceptance (an empty message) or the exact text of the first refusal. Cases that break two rules
 * at once pin down the order in which the checks run. History cases also write a family's pins
 * into the arena's static digests, since the check compares digests held in the arena rather than
 * hashing the words.
 */
#include "child_post_step/pair_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "child_post_step/pair_contracts.h"
#include "child_post_step/ravell_sample.h"
#include "forecast/forecast_frame.h"

namespace child_post_step {
namespace {

// The binary64 bits of 0.5, passed as the dt of every clock case except the two that use 1 s.
constexpr std::uint64_t half_second = 0x3fe0000000000000;

// Each clock is given as {step, model-time bits, dt bits}; the cases with two faults show that dt
// comes before step, and model time before mass.
TEST(CheckChildClock, RefusesTheFirstLedgerRuleBroken) {
    const double smallest_subnormal = std::numeric_limits<double>::denorm_min();
    const struct {
        std::string what;
        ForecastClock clock;
        double mass1;
        std::string message;  // empty: accepted
    } cases[] = {
        {"step 1 at 0.5 s", {1, 0x3fe0000000000000, half_second}, 1.0, ""},
        {"step 7 at 3.5 s", {7, 0x400c000000000000, half_second}, 2.0e12, ""},
        {"the smallest subnormal mass", {7, 0x400c000000000000, half_second}, smallest_subnormal, ""},
        {"step 7 one bit off",
         {7, 0x400c000000000001, half_second},
         1.0,
         "child model time does not equal completed steps times dt"},
        {"step 7 at 3.0 s",
         {7, 0x4008000000000000, half_second},
         1.0,
         "child model time does not equal completed steps times dt"},
        {"step 0 at time 0", {0, 0, half_second}, 1.0, "fresh child step zero is not a post-step checkpoint"},
        {"dt 1 s",
         {2, 0x3ff0000000000000, 0x3ff0000000000000},
         1.0,
         "child post-step dt differs from exact 0.5 s selection"},
        {"dt wrong and step 0",
         {0, 0, 0x3ff0000000000000},
         1.0,
         "child post-step dt differs from exact 0.5 s selection"},
        {"step 2^53 + 1 rounds to 2^53", {(std::uint64_t{1} << 53) + 1, 0x4330000000000000, half_second}, 1.0, ""},
        {"mass -0", {1, 0x3fe0000000000000, half_second}, -0.0, "child mass1 ledger must be finite and positive"},
        {"mass +0", {1, 0x3fe0000000000000, half_second}, 0.0, "child mass1 ledger must be finite and positive"},
        {"mass negative", {1, 0x3fe0000000000000, half_second}, -1.0, "child mass1 ledger must be finite and positive"},
        {"mass infinite",
         {1, 0x3fe0000000000000, half_second},
         std::numeric_limits<double>::infinity(),
         "child mass1 ledger must be finite and positive"},
        {"mass NaN",
         {1, 0x3fe0000000000000, half_second},
         std::numeric_limits<double>::quiet_NaN(),
         "child mass1 ledger must be finite and positive"},
        {"a wrong time and a bad mass",
         {1, 0, half_second},
         -1.0,
         "child model time does not equal completed steps times dt"},
    };
    // Success is mapped to an empty string, so one EXPECT_EQ checks both the accepted and the
    // refused cases against the message column.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<void> checked = check_child_clock(c.clock, c.mass1);
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

// Carriers of a few words each, drawn as the sample generator draws them: every check
// passes until a row changes a word.
std::vector<ArrayValues> sample_carriers(SampleArena arena, std::span<const std::string_view> names,
                                         std::size_t word_count = 8) {
    // Every named carrier gets word_count words from the sample generator; names come in the order
    // given, which sets the arena order the finite check follows.
    std::vector<ArrayValues> carriers;
    for (const std::string_view name : names) {
        ArrayValues carrier{std::string(name), std::vector<std::uint32_t>(word_count)};
        fill_pair_sample_words(arena, name, word_count, 0, carrier.words);
        carriers.push_back(std::move(carrier));
    }
    return carriers;
}

// On a missing name it records a test failure and returns the first carrier so the damage lambda
// can still run; the vector must not be empty.
ArrayValues& carrier_named(std::vector<ArrayValues>& carriers, std::string_view name) {
    for (ArrayValues& carrier : carriers) {
        if (carrier.name == name) return carrier;
    }
    ADD_FAILURE() << "no carrier " << name;
    return carriers.front();
}

using Damage = std::function<void(std::vector<ArrayValues>&)>;

// The cases show that -0 passes the not-negative rule but fails the positive one, that a positive
// subnormal counts as positive, that 0xff7fffff (the largest-magnitude finite negative) is finite,
// and that each refusal names the first rule broken in check order.
TEST(CheckChildCheckpointCarriers, RefusesTheFirstFailingCheckInOrder) {
    const struct {
        std::string what;
        Damage damage;
        std::string message;  // empty: accepted
    } cases[] = {
        {"the sample words", [](auto&) {}, ""},
        {"-0 in q3d and qa",
         [](auto& c) { carrier_named(c, "q3d").words[5] = carrier_named(c, "qa").words[5] = 0x80000000; }, ""},
        {"a subnormal in prs", [](auto& c) { carrier_named(c, "prs").words[5] = 0x00000001; }, ""},
        {"a zero prs word", [](auto& c) { carrier_named(c, "prs").words[6] = 0; },
         "child carrier prs is not positive at word 6: 00000000"},
        {"-0 in rr", [](auto& c) { carrier_named(c, "rr").words[0] = 0x80000000; },
         "child carrier rr is not positive at word 0: 80000000"},
        {"a negative tkea word", [](auto& c) { carrier_named(c, "closure.tkea").words[4] = 0xbf800000; },
         "child carrier closure.tkea is negative at word 4: bf800000"},
        {"a negative subnormal in mp_sr", [](auto& c) { carrier_named(c, "component.mp_sr").words[7] = 0x80000001; },
         "child carrier component.mp_sr is negative at word 7: 80000001"},
        {"NaN late and a zero prs earlier",
         [](auto& c) {
             // The zero prs word would fail the sign rule, but the finite check runs first over
             // every carrier and so reports the NaN.
             carrier_named(c, "prs").words[6] = 0;
             // wa and w3d are twins; giving both the same NaN keeps them identical, and w3d is
             // named because it comes before wa in the inventory's order.
             carrier_named(c, "wa").words[3] = 0x7fc00001;
             carrier_named(c, "w3d").words[3] = 0x7fc00001;
         },
         "child carrier w3d contains non-finite bits 7fc00001 at word 3"},
        {"infinity", [](auto& c) { carrier_named(c, "held.qcten").words[2] = 0xff800000; },
         "child carrier held.qcten contains non-finite bits ff800000 at word 2"},
        {"the largest finite word", [](auto& c) { carrier_named(c, "held.qcten").words[2] = 0xff7fffff; }, ""},
        {"ua and u3d differ in a zero's sign",
         [](auto& c) {
             // +0 and -0 compare equal as floats but differ in bits, which the twin check refuses.
             carrier_named(c, "ua").words[4] = 0x00000000;
             carrier_named(c, "u3d").words[4] = 0x80000000;
         },
         "child carriers ua/u3d differ raw-bit at word 4"},
        {"qa one word short", [](auto& c) { carrier_named(c, "qa").words.pop_back(); },
         "child carriers qa/q3d lengths differ"},
        {"tha and th3d one bit apart",
         [](auto& c) {
             // The two words are adjacent bit patterns, one unit in the last place apart.
             carrier_named(c, "tha").words[1] = 0x3f800000;
             carrier_named(c, "th3d").words[1] = 0x3f800001;
         },
         "child carriers tha/th3d differ raw-bit at word 1"},
        {"a name given twice", [](auto& c) { carrier_named(c, "radbce").name = "radbcn"; },
         "child checkpoint array inventory changed"},
        {"rr renamed", [](auto& c) { carrier_named(c, "rr").name = "rr2"; }, "child carrier rr is missing"},
        {"one carrier fewer", [](auto& c) { c.pop_back(); }, "child checkpoint array inventory changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from freshly drawn carriers, so one case's damage never reaches
        // another.
        std::vector<ArrayValues> carriers = sample_carriers(SampleArena::checkpoint, child_checkpoint_carriers());
        c.damage(carriers);
        // The arena is built after the damage, so its per-carrier scans and digests reflect the
        // damaged words.
        const ChildRawArena arena = summarize_child_arena(array_views(carriers));
        const Result<void> checked = check_child_checkpoint_carriers(arena);
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

// The check reads a static carrier's digest from the arena, as publication's reader
// computed it while the bytes were in cache; here the small carriers' digests are set to
// what a family's statics hash to (the deployment test proves the sample's statics do).
void give_static_digests(ChildRawArena& arena, PairFamily family) {
    // Only digests already in the map are overwritten; a static carrier renamed by the damage
    // keeps no digest under its old name.
    for (const std::string_view name : child_static_carriers) {
        const auto digest = arena.carrier_sha256.find(name);
        if (digest != arena.carrier_sha256.end()) digest->second = child_static_carrier_sha256(family, name);
    }
}

// History cases cover both families; each case also chooses which pins the arena's static digests
// hold, apart from its carrier damage.
TEST(CheckChildHistoryCarriers, RefusesTheFirstFailingCheckInOrder) {
    using Digests = std::function<void(ChildRawArena&)>;
    const auto statics_of = [](PairFamily family) -> Digests {
        return [family](ChildRawArena& arena) { give_static_digests(arena, family); };
    };
    // Real pins everywhere except zf; terrain_msl passes first, so the refusal names zf.
    const auto zf_of_idealized = [](ChildRawArena& arena) {
        give_static_digests(arena, PairFamily::real);
        arena.carrier_sha256.at("zf") = child_static_carrier_sha256(PairFamily::idealized, "zf");
    };
    // The idealized pins with the last hex digit of the terrain digest changed, so a single-digit
    // difference in a 64-digit SHA-256 text must be refused.
    const auto terrain_bit_flipped = [](ChildRawArena& arena) {
        give_static_digests(arena, PairFamily::idealized);
        std::string& digest = arena.carrier_sha256.at("terrain_msl");
        // The digit swaps between '0' and '1', so it always changes whatever it held before.
        digest[63] = digest[63] == '0' ? '1' : '0';
    };
    const Digests real = statics_of(PairFamily::real);
    const struct {
        std::string what;
        PairFamily family;
        Damage damage;
        Digests digests;
        std::string message;  // empty: accepted
    } cases[] = {
        {"the real sample", PairFamily::real, [](auto&) {}, real, ""},
        {"the idealized sample", PairFamily::idealized, [](auto&) {}, statics_of(PairFamily::idealized), ""},
        {"the carriers in another order", PairFamily::real, [](auto& c) { std::reverse(c.begin(), c.end()); }, real,
         ""},
        {"zf of the other family", PairFamily::real, [](auto&) {}, zf_of_idealized,
         "child history static carrier zf differs from its sealed source"},
        {"the real statics read as idealized", PairFamily::idealized, [](auto&) {}, real,
         "idealized history static carrier terrain_msl differs from its source authority"},
        {"a terrain digest one digit off", PairFamily::idealized, [](auto&) {}, terrain_bit_flipped,
         "idealized history static carrier terrain_msl differs from its source authority"},
        {"a zero rho word before a NaN", PairFamily::real,
         [](auto& c) {
             // A zero rho word breaks a positive rule, but the NaN in zf wins because finiteness
             // is checked first.
             carrier_named(c, "rho").words[2] = 0;
             carrier_named(c, "zf").words[0] = 0x7f800001;
         },
         real, "child carrier zf contains non-finite bits 7f800001 at word 0"},
        {"a zero rf word", PairFamily::real, [](auto& c) { carrier_named(c, "rf").words[1] = 0; }, real,
         "child carrier rf is not positive at word 1: 00000000"},
        {"a negative q3d word", PairFamily::real, [](auto& c) { carrier_named(c, "q3d").words[0] = 0x80000002; }, real,
         "child carrier q3d is negative at word 0: 80000002"},
        {"-0 in q3d and tkea", PairFamily::real,
         [](auto& c) { carrier_named(c, "q3d").words[0] = carrier_named(c, "closure.tkea").words[5] = 0x80000000; },
         real, ""},
        {"a name given twice", PairFamily::real, [](auto& c) { carrier_named(c, "u3d").name = "v3d"; }, real,
         "child history array inventory changed"},
        {"zf missing", PairFamily::real, [](auto& c) { carrier_named(c, "zf").name = "zg"; }, real,
         "child carrier zf is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The sample family matches the checked family, so only the digests step decides which
        // family's pins the arena holds.
        const SampleArena sample =
            c.family == PairFamily::real ? SampleArena::history_real : SampleArena::history_idealized;
        // Carriers are drawn in history inventory order; one case reverses them to show lookups go
        // by name.
        std::vector<ArrayValues> carriers = sample_carriers(sample, child_history_carriers());
        c.damage(carriers);
        // The arena is kept mutable so the digest step can rewrite its digest map.
        ChildRawArena arena = summarize_child_arena(array_views(carriers));
        // Digests are set after the arena is built, so the values written here are the ones the
        // check reads.
        c.digests(arena);
        const Result<void> checked = check_child_history_carriers(arena, c.family);
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
