/*
 * Tests check_carriers_against_contract on the shared oracle fixture. A clean frame must come back
 * paired in contract order, with pointers into the frame itself. Each entry in a table of edits to
 * a fresh fixture must yield exactly one expected message. Cases that plant two faults at once fix
 * the order of the checks, and a final run shows the blob size limit is inclusive.
 */
#include "forecast/forecast_frame.h"

#include <gtest/gtest.h>

#include "forecast/forecast_test_fixture.h"

namespace {

TEST(CheckCarriersAgainstContract, PairsEntriesInContractOrderWithoutCopying) {
    const FixtureFrame fixture = oracle_fixture();
    const Result<CheckedForecastFrame> checked = check_carriers_against_contract(fixture.contract, fixture.frame);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    ASSERT_EQ(checked->arrays.size(), 3u);
    // Comparing addresses rather than values is what shows the checked frame points at the
    // fixture's carriers instead of copying them. The fixture must outlive these pointers.
    EXPECT_EQ(checked->arrays[0].carrier, &fixture.frame.arrays[2]);  // "qv.a-b_c" sorts first
    EXPECT_EQ(checked->arrays[2].carrier, &fixture.frame.arrays[0]);
    EXPECT_EQ(checked->scheduler_scalars[0].value->name, "dtl");
    EXPECT_EQ(checked->component_blobs[0].blob->name, "empty");
}

TEST(CheckCarriersAgainstContract, ReportsTheFirstFaultInStepOrder) {
    struct Case {
        std::string what;
        void (*change)(ForecastFrame&);
        std::string message;
    };
    // Copying arrays[0] over arrays[1] makes "u3d" appear twice and drops the entry it replaced.
    // The expected message names only the duplicate, so duplicates are refused before the name
    // sets are compared.
    const Case cases[] = {
        {"upper-case array", [](ForecastFrame& f) { f.arrays[0].name = "U3D"; },
         "float32 array carriers \"U3D\" must begin with an ASCII lowercase letter"},
        {"duplicate array beside a missing one", [](ForecastFrame& f) { f.arrays[1] = f.arrays[0]; },
         "duplicate float32 array carriers entry \"u3d\" is refused"},
        {"empty scalar name", [](ForecastFrame& f) { f.scheduler_scalars[0].name = ""; },
         "scheduler scalars must contain 1 through 64 ASCII characters"},
        {"missing and extra scalar", [](ForecastFrame& f) { f.scheduler_scalars[0].name = "qx"; },
         "scheduler scalars do not match the contract; missing=[\"nstep\"], extra=[\"qx\"]"},
        {"only missing", [](ForecastFrame& f) { f.scheduler_scalars.erase(f.scheduler_scalars.begin()); },
         "scheduler scalars do not match the contract; missing=[\"nstep\"], extra=[]"},
        {"blob names before scalar types",
         [](ForecastFrame& f) {
             // Two faults are planted here: a blob is missing and the third scalar has the wrong
             // type. Only the blob name-set message is expected, so all name sets are compared
             // before any scalar type.
             f.component_blobs.pop_back();
             f.scheduler_scalars[2].value = u64_scalar(1);
         },
         "component blobs do not match the contract; missing=[\"empty\"], extra=[]"},
        {"scalar type before blob size",
         [](ForecastFrame& f) {
             // A wrong scalar type and a 65-byte blob together yield only the type message, so
             // types are checked before blob sizes.
             f.scheduler_scalars[2].value = u64_scalar(1);
             f.component_blobs[0].bytes.resize(65);
         },
         "scheduler scalar dtl has type u64; contract requires f64-bits"},
        {"schema case", [](ForecastFrame& f) { f.component_blobs[0].schema = "kz3.example/v1"; },
         "component blob zeta schema is \"kz3.example/v1\"; contract requires \"kz3.Example/v1\""},
        {"blob over maximum", [](ForecastFrame& f) { f.component_blobs[0].bytes.resize(65); },
         "component blob zeta has 65 bytes; contract maximum is 64"},
        {"array one word short", [](ForecastFrame& f) { f.arrays[0].words.pop_back(); },
         "array carrier u3d has 5 words; contract shape [2, 3] requires 6"},
    };
    for (const Case& c : cases) {
        // Each case starts from its own fixture so that one edit cannot carry into the next.
        FixtureFrame fixture = oracle_fixture();
        c.change(fixture.frame);
        const Result<CheckedForecastFrame> checked = check_carriers_against_contract(fixture.contract, fixture.frame);
        ASSERT_FALSE(checked.has_value()) << c.what;
        EXPECT_EQ(checked.error(), c.message) << c.what;
    }
    // Exactly 64 bytes, the contract maximum, passes where 65 fails above, so the bound is
    // inclusive.
    FixtureFrame at_maximum = oracle_fixture();
    at_maximum.frame.component_blobs[0].bytes.resize(64);
    EXPECT_TRUE(check_carriers_against_contract(at_maximum.contract, at_maximum.frame).has_value());
}

}  // namespace
