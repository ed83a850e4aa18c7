/*
 * Tests the safe-boundary checks on the scheduler state with tables of cases. Each row names an
 * input and the exact first error it must produce, or an empty message when it must be accepted.
 * The clock test ties together step, transition count, model time and dt. The carrier test edits a
 * copy of the small fixture checkpoint and runs both overloads of check_safe_boundary_carriers, so
 * the plain word walk and the scan-and-digest path must agree word for word. The scheduler tests
 * build sixteen scalars, then break one at a time to see read_scheduler_state refuse them.
 */
#include "kz3_checkpoint/scheduler_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"

namespace {

// The rows show which rule wins when several break. The row with step 0, model-time bits 7 and 9
// transitions has a wrong dt, a count that differs from the step and a time that does not match,
// yet only the dt message comes back. So dt is checked before the count, and the count before the
// time.
TEST(CheckCheckpointClock, TiesStepTransitionsAndModelTime) {
    struct Case {
        ForecastClock clock;
        std::uint64_t transitions;
        std::string_view message;  // empty: accepted
    };
    constexpr std::string_view dt = "KZ3 checkpoint clock dt differs from the sealed selection";
    constexpr std::string_view count =
        "KZ3 checkpoint requires one or more completed equal large-step/physics transitions";
    constexpr std::string_view time = "KZ3 model time does not equal completed_large_steps * dt at the safe boundary";
    // 2^53 + 1 is the first integer binary64 cannot hold. This step checks that the time rule
    // converts the count to binary64 before multiplying by dt, as the last row's comment traces.
    const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
    // The first two rows differ only in the last bit of the model time. The accepted bits equal 3
    // * dt exactly, and one unit in the last place away is already refused, because the comparison
    // is on bit patterns, not within a tolerance. Rows three to five refuse zero transitions, and
    // a step one ahead of or one behind the transition count.
    const Case cases[] = {
        {{3, 0x3ff8000000000000, kz3_dt_f64_bits}, 3, ""},
        {{3, 0x3ff8000000000001, kz3_dt_f64_bits}, 3, time},
        {{0, 0, kz3_dt_f64_bits}, 0, count},
        {{5, 0x4004000000000000, kz3_dt_f64_bits}, 4, count},
        {{4, 0x4000000000000000, kz3_dt_f64_bits}, 5, count},
        {{3, 0x3ff8000000000000, 0x3fd0000000000000}, 3, dt},
        {{0, 7, 0x3fd0000000000000}, 9, dt},
        // The count rounds to binary64 first: 2^53 + 1 becomes 2^53, half of it 2^52.
        {{big, std::bit_cast<std::uint64_t>(0x1p52), kz3_dt_f64_bits}, big, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock.step);
        const Result<void> checked = check_checkpoint_clock(c.clock, c.transitions);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            // ASSERT_FALSE ends the whole test on an unexpected acceptance, so error() is never
            // read from a result that holds a value.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.message);
        }
    }
}

// The expected texts pin the order of the rules. A non-finite word is reported before any sign
// rule, as the infinity in rr shows. Sign rules come before pair equality: -0 in qa passes its
// sign rule, then differs bitwise from q3d. prs and rf refuse both zeros, component.effs refuses a
// negative word, and component.mp_sr accepts -0.
TEST(CheckSafeBoundaryCarriers, RefusesTheFirstFaultOnBitPatterns) {
    using Edit = std::function<void(std::vector<ArrayValues>&)>;
    // Writes the word into every carrier of that name. A name that is not in the list leaves the
    // carriers unchanged.
    const auto set_word = [](std::string_view name, std::size_t index, std::uint32_t bits) {
        return [=](std::vector<ArrayValues>& carriers) {
            for (ArrayValues& c : carriers) {
                if (c.name == name) c.words[index] = bits;
            }
        };
    };
    // Removes every carrier of that name. For rr this leaves 36 names, which the inventory count
    // refuses before any lookup by name.
    const auto drop = [](std::string_view name) {
        return [=](std::vector<ArrayValues>& carriers) {
            std::erase_if(carriers, [&](const ArrayValues& c) { return c.name == name; });
        };
    };
    struct Case {
        std::string name;
        Edit edit;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {"untouched", [](auto&) {}, ""},
        {"nan in th3d", set_word("th3d", 4, 0x7fc00000),
         "KZ3 carrier th3d contains non-finite bits 7fc00000 at word 4"},
        {"inf before any sign rule", set_word("rr", 1, 0xff800000),
         "KZ3 carrier rr contains non-finite bits ff800000 at word 1"},
        {"+0 in prs", set_word("prs", 2, 0x00000000), "KZ3 carrier prs must be positive; word 2 is 00000000"},
        {"-0 in rf", set_word("rf", 0, 0x80000000), "KZ3 carrier rf must be positive; word 0 is 80000000"},
        {"negative effs", set_word("component.effs", 5, 0xbf800000),
         "KZ3 carrier component.effs must be nonnegative; word 5 is bf800000"},
        {"-0 in mp_sr passes", set_word("component.mp_sr", 0, 0x80000000), ""},
        {"-0 in qa passes the sign rule but not the pair", set_word("qa", 3, 0x80000000),
         "KZ3 safe-boundary pair qa/q3d differs at word 3"},
        {"ua against u3d", set_word("u3d", 7, 0x3f800001), "KZ3 safe-boundary pair ua/u3d differs at word 7"},
        {"rr missing, 36 names", drop("rr"), "KZ3 array inventory changed"},
        {"no carriers", [](auto& c) { c.clear(); }, "KZ3 array inventory changed"},
        {"rr renamed",
         [](auto& c) {
             // Renaming keeps 37 carriers, so the inventory count passes and the lookup of rr
             // fails instead, with a different message from the dropped-carrier row.
             for (ArrayValues& a : c)
                 if (a.name == "rr") a.name = "rr2";
         },
         "KZ3 carrier rr is missing"},
        {"pair lengths",
         [](auto& c) {
             // Shortening only wa leaves every word finite and every sign rule met, so the wa/w3d
             // length comparison is the first rule to fail.
             for (ArrayValues& a : c)
                 if (a.name == "wa") a.words.pop_back();
         },
         "KZ3 safe-boundary pair wa/w3d lengths differ"},
    };
    const SmallCheckpoint base = small_checkpoint();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh copy of the fixture arrays, so no edit leaks into the next
        // row.
        std::vector<ArrayValues> carriers = base.frame.arrays;
        c.edit(carriers);
        const std::vector<ArrayCarrier> views = array_views(carriers);
        // What a reader hands over after hashing the carriers gives the same verdict.
        std::vector<Float32WordScan> scans;
        std::vector<std::string> sha256s;
        for (const ArrayCarrier& carrier : views) {
            // Scans and digests are taken after the edit. A broken rule or a pair whose digests
            // differ therefore sends the second overload back to the words, just as it would for a
            // failing checkpoint.
            scans.push_back(scan_float32_words(carrier.words));
            sha256s.push_back(sha256_hex(carrier.words.data(), carrier.words.size_bytes()));
        }
        for (const Result<void>& checked :
             {check_safe_boundary_carriers(views), check_safe_boundary_carriers(views, scans, sha256s)}) {
            if (c.message.empty()) {
                EXPECT_TRUE(checked.has_value()) << checked.error();
            } else {
                ASSERT_FALSE(checked.has_value());
                EXPECT_EQ(checked.error(), c.message);
            }
        }
    }
}

TEST(BuildSchedulerState, SixteenValuesInNameOrder) {
    // Mass bits of 1 are the smallest positive subnormal binary64, which the bit-level
    // finite-positive rule accepts.
    const std::vector<SchedulerScalarValue> state = *build_scheduler_state(7, 7, 0x0000000000000001);
    ASSERT_EQ(state.size(), 16u);
    EXPECT_TRUE(
        std::is_sorted(state.begin(), state.end(), [](const auto& a, const auto& b) { return a.name < b.name; }));
    const Result<SchedulerReadBack> back = read_scheduler_state(state, 7);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->completed, 7u);
    EXPECT_EQ(back->mass1_f64_bits, 1u);
}

// Every row starts from a state built at step 3 and breaks one thing. Type counts as well as
// value: next_stage stored as u64 is refused, and a transition counter stored as i64 reads as a
// missing cadence. The inventory is refused both with a seventeenth value and with one removed.
// The zero row passes step 0 to match its zeroed counters, so the refusal comes from the
// positivity rule and not from a mismatch with the step.
TEST(ReadSchedulerState, RefusesValuesAwayFromTheSafeBoundary) {
    using Edit = std::function<void(std::vector<SchedulerScalarValue>&)>;
    // Replaces the value of every scalar with that name and keeps its name and its place in the
    // list.
    const auto set = [](std::string_view name, ScalarValue value) {
        return [=](std::vector<SchedulerScalarValue>& values) {
            for (SchedulerScalarValue& v : values) {
                if (v.name == name) v.value = value;
            }
        };
    };
    struct Case {
        std::string name;
        Edit edit;
        std::uint64_t step;
        std::string message;
    };
    const std::string not_safe = " is not at its safe-boundary value";
    const Case cases[] = {
        {"seventeenth",
         [](auto& v) {
             v.push_back({"extra", bool_scalar(true)});
         },
         3, "KZ3 scheduler scalar inventory changed"},
        {"next_stage missing", [](auto& v) { std::erase_if(v, [](auto& s) { return s.name == "next_stage"; }); }, 3,
         "KZ3 scheduler scalar inventory changed"},
        {"next_stage typed u64", set("next_stage", u64_scalar(1)), 3, "KZ3 scheduler scalar next_stage" + not_safe},
        {"completed_large_steps behind", set("completed_large_steps", u64_scalar(2)), 3,
         "KZ3 scheduler scalar completed_large_steps" + not_safe},
        {"solve1_ready", set("solve1_ready", bool_scalar(true)), 3, "KZ3 scheduler scalar solve1_ready" + not_safe},
        {"transitions typed i64", set("completed_wsm6_transitions", i64_scalar(3)), 3,
         "KZ3 completed transition cadence is missing"},
        {"component ahead", set("completed_wsm6_component_calls", u64_scalar(4)), 3,
         "KZ3 WSM6 bridge/component cadence diverged"},
        {"all counters zero",
         [](auto& v) {
             for (auto& s : v)
                 if (s.name.starts_with("completed_")) s.value = u64_scalar(0);
         },
         0, "KZ3 post-large-step checkpoint requires positive equal step/WSM6 cadence"},
        {"mass1 zero", set("mass1_f64", f64_bits_scalar(0)), 3, "KZ3 mass1 ledger is missing or invalid"},
        {"mass1 negative", set("mass1_f64", f64_bits_scalar(0xbff0000000000000)), 3,
         "KZ3 mass1 ledger is missing or invalid"},
        {"mass1 typed u64", set("mass1_f64", u64_scalar(0x3ff0000000000000)), 3,
         "KZ3 mass1 ledger is missing or invalid"},
    };
    // The base state is accepted, so each row fails only through its own edit.
    const std::vector<SchedulerScalarValue> base = *build_scheduler_state(3, 3, 0x3ff0000000000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SchedulerScalarValue> values = base;
        c.edit(values);
        const Result<SchedulerReadBack> back = read_scheduler_state(values, c.step);
        ASSERT_FALSE(back.has_value());
        EXPECT_EQ(back.error(), c.message);
    }
}

}  // namespace
