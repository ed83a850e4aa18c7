/*
 * Tests check_carriers_against_contract on frames viewed from the shared oracle fixture. One test
 * shows that the checked frame pairs each contract entry, in contract order, with a pointer to the
 * frame's own carrier. The other changes one copy of the fixture per case and shows which fault is
 * reported first. Where a frame has two faults, the earlier step in the check order wins.
 */
#include "forecast/forecast_frame.h"

#include <gtest/gtest.h>

#include "forecast/forecast_test_fixture.h"

namespace {

// The fixture gives entries out of name order, so the contract order shows up as a reordering. For
// arrays it is qv.a-b_c, th, u3d; for scalars, dtl comes first; for blobs, empty comes before
// zeta.
TEST(CheckCarriersAgainstContract, PairsEntriesInContractOrderWithoutCopying) {
    const FixtureFrame fixture = oracle_fixture();
    const ForecastFrame frame = frame_view(fixture.frame);
    const Result<CheckedForecastFrame> checked = check_carriers_against_contract(fixture.contract, frame);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    ASSERT_EQ(checked->arrays.size(), 3u);
    EXPECT_EQ(checked->arrays[0].carrier, &frame.arrays[2]);  // "qv.a-b_c" sorts first
    EXPECT_EQ(checked->arrays[2].carrier, &frame.arrays[0]);
    // The checked carrier still points at the fixture's own vector storage, which shows that
    // neither frame_view nor the check copied the words.
    EXPECT_EQ(checked->arrays[0].carrier->words.data(), fixture.frame.arrays[2].words.data());
    EXPECT_EQ(checked->scheduler_scalars[0].value->name, "dtl");
    EXPECT_EQ(checked->component_blobs[0].blob->name, "empty");
}

// Each case breaks one rule, or two rules whose order is being tested, and gives the exact text
// that is expected.
TEST(CheckCarriersAgainstContract, ReportsTheFirstFaultInStepOrder) {
    struct Case {
        std::string what;
        void (*change)(ForecastFrameValues&);
        std::string message;
    };
    const Case cases[] = {
        {"upper-case array", [](ForecastFrameValues& f) { f.arrays[0].name = "U3D"; },
         "float32 array carriers \"U3D\" must begin with an ASCII lowercase letter"},
        {"duplicate array beside a missing one", [](ForecastFrameValues& f) { f.arrays[1] = f.arrays[0]; },
         "duplicate float32 array carriers entry \"u3d\" is refused"},
        {"empty scalar name", [](ForecastFrameValues& f) { f.scheduler_scalars[0].name = ""; },
         "scheduler scalars must contain 1 through 64 ASCII characters"},
        {"missing and extra scalar", [](ForecastFrameValues& f) { f.scheduler_scalars[0].name = "qx"; },
         "scheduler scalars do not match the contract; missing=[\"nstep\"], extra=[\"qx\"]"},
        {"only missing", [](ForecastFrameValues& f) { f.scheduler_scalars.erase(f.scheduler_scalars.begin()); },
         "scheduler scalars do not match the contract; missing=[\"nstep\"], extra=[]"},
        {"blob names before scalar types",
         [](ForecastFrameValues& f) {
             // This drops the "empty" blob, while the next line sets a scalar type fault as well,
             // so the blob name-set fault must be reported first.
             f.component_blobs.pop_back();
             // Index 2 of the frame values is dtl, whose contract type is f64-bits, so a u64 value
             // is a type fault.
             f.scheduler_scalars[2].value = u64_scalar(1);
         },
         "component blobs do not match the contract; missing=[\"empty\"], extra=[]"},
        {"scalar type before blob size",
         [](ForecastFrameValues& f) {
             f.scheduler_scalars[2].value = u64_scalar(1);
             // Zeta's contract maximum is 64 bytes, so 65 bytes is a size fault, which is checked
             // after scalar types.
             f.component_blobs[0].bytes.resize(65);
         },
         "scheduler scalar dtl has type u64; contract requires f64-bits"},
        {"schema case", [](ForecastFrameValues& f) { f.component_blobs[0].schema = "kz3.example/v1"; },
         "component blob zeta schema is \"kz3.example/v1\"; contract requires \"kz3.Example/v1\""},
        {"blob over maximum", [](ForecastFrameValues& f) { f.component_blobs[0].bytes.resize(65); },
         "component blob zeta has 65 bytes; contract maximum is 64"},
        {"array one word short", [](ForecastFrameValues& f) { f.arrays[0].words.pop_back(); },
         "array carrier u3d has 5 words; contract shape [2, 3] requires 6"},
    };
    // Each case starts from a fresh fixture, so that one case's change never carries into the
    // next.
    for (const Case& c : cases) {
        FixtureFrame fixture = oracle_fixture();
        c.change(fixture.frame);
        const Result<CheckedForecastFrame> checked =
            check_carriers_against_contract(fixture.contract, frame_view(fixture.frame));
        ASSERT_FALSE(checked.has_value()) << c.what;
        EXPECT_EQ(checked.error(), c.message) << c.what;
    }
    // This is the boundary: exactly 64 bytes passes, while the 65-byte case above fails.
    FixtureFrame at_maximum = oracle_fixture();
    at_maximum.frame.component_blobs[0].bytes.resize(64);
    EXPECT_TRUE(check_carriers_against_contract(at_maximum.contract, frame_view(at_maximum.frame)).has_value());
}

}  // namespace
