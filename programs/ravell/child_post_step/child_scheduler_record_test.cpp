/*
 * Tests the three scheduler record entry points. The extension parser must return a valid document
 * byte for byte, and it must refuse a broken one with the exact message of the first rule broken.
 * child_scheduler_state must build the 17 typed values from a clock and a mass, and
 * check_safe_cadence is run on an artifact that was published and then read back. That artifact
 * comes from a small checkpoint contract whose scalar specs follow the values given, so a test can
 * declare a type or a name that the safe cadence does not have.
 */
#include "child_post_step/child_scheduler_record.h"

#include <gtest/gtest.h>

#include <bit>

#include "forecast/artifact_publisher.h"
#include "forecast/forecast_contract.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// The smallest valid extension: no entries, top-level keys in byte order ("entries" before
// "schema") and no blanks. The first test pins its length at 52 bytes.
constexpr std::string_view empty_extension = R"({"entries":{},"schema":"kz3.scheduler-extension/v1"})";

// Only the entries change, and they are spliced in as raw text, so a caller must write them
// canonically and in key byte order for a case to be valid.
std::string extension_with(std::string_view entries) {
    return R"({"entries":{)" + std::string(entries) + R"(},"schema":"kz3.scheduler-extension/v1"})";
}

// A valid extension of exactly `nbytes` bytes: one string entry padded to fit.
std::string extension_of_size(std::size_t nbytes) {
    // The frame is the document with an empty pad value: 52 bytes plus the 8 of "pad":"", which is
    // 60. For nbytes = 131072 that adds 131,012 'x' bytes. nbytes must be at least the frame, or
    // the size_t subtraction wraps.
    const std::size_t frame = extension_with(R"("pad":"")").size();
    return extension_with(R"("pad":")" + std::string(nbytes - frame, 'x') + "\"");
}

TEST(ParseChildSchedulerExtension, ReturnsTheBytesOfAValidDocument) {
    EXPECT_EQ(empty_extension.size(), 52u);
    // Three documents that must pass: the empty one, one at exactly the 131,072-byte cap, and one
    // with a bool, a number and a string value under keys that use '.', '-' and '_'.
    for (const std::string& text : {std::string(empty_extension), extension_of_size(131072),
                                    extension_with(R"("a":true,"history_record.next":0,"z-9_.":"any text")")}) {
        // Only the first 80 bytes are traced, so the cap-sized case does not flood the failure
        // output.
        SCOPED_TRACE(text.substr(0, 80));
        const Result<std::string> parsed = parse_child_scheduler_extension(text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // Acceptance returns the input itself, not a rewritten form.
        EXPECT_EQ(*parsed, text);
    }
}

TEST(ParseChildSchedulerExtension, RefusesTheFirstRuleBroken) {
    // Its bytes are all lower-case letters, so this key of 129 bytes can be refused for its length
    // alone.
    const std::string long_key(129, 'k');
    const struct {
        std::string what, text, message;
    } cases[] = {
        {"empty", "", "child scheduler extension length is outside its v1 cap"},
        {"one byte past the cap", extension_of_size(131073), "child scheduler extension length is outside its v1 cap"},
        {"a line feed after the text", std::string(empty_extension) + "\n",
         "child scheduler extension is not canonical JSON"},
        {"not JSON", "x", "child scheduler extension: unexpected JSON byte 0x78 at offset 0"},
        {"an array", "[]", "child scheduler extension: expected a JSON object"},
        {"an extra key", R"({"entries":{},"extra":1,"schema":"kz3.scheduler-extension/v1"})",
         R"(child scheduler extension keys are {"entries", "extra", "schema"}; expected {"entries", "schema"})"},
        {"schema not a string", R"({"entries":{},"schema":1})",
         "child scheduler extension.schema: expected a JSON string"},
        {"another schema", R"({"entries":{},"schema":"kz3.scheduler-extension/v2"})",
         "child scheduler extension.schema changed"},
        {"entries not an object", R"({"entries":[],"schema":"kz3.scheduler-extension/v1"})",
         "child scheduler extension.entries: expected a JSON object"},
        {"an upper-case key", extension_with(R"("Sample":1)"), R"(invalid namespaced child key "Sample")"},
        {"a blank in a key", extension_with(R"("a b":1)"), R"(invalid namespaced child key "a b")"},
        {"a key of 129 bytes", extension_with("\"" + long_key + "\":1"),
         "invalid namespaced child key \"" + long_key + "\""},
        {"a typed cadence key", extension_with(R"("history_record":1)"),
         "child scheduler extension key history_record collides with typed cadence"},
        {"a null value", extension_with(R"("a":null)"), "child scheduler extension value a must be scalar"},
        {"an array value", extension_with(R"("a":[1])"), "child scheduler extension value a must be scalar"},
        {"an object value", extension_with(R"("a":{})"), "child scheduler extension value a must be scalar"},
        // One entry: the key's form before the collision, the collision before the value.
        {"a bad key with a null value", extension_with(R"("A":null)"), R"(invalid namespaced child key "A")"},
        {"a cadence key with a null value", extension_with(R"("next_stage":null)"),
         "child scheduler extension key next_stage collides with typed cadence"},
        // Several bad entries: the first in key byte order.
        {"two bad entries", extension_with(R"("b":null,"next_stage":1)"),
         "child scheduler extension value b must be scalar"},
    };
    // Each refusal must be exactly the expected message. The last rows fix the order: for one
    // entry, the key's form comes before the collision and the collision before the value; across
    // entries, key byte order decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<std::string> parsed = parse_child_scheduler_extension(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
    // Every typed cadence name is refused as an extension key. The value 1 is a valid scalar, so
    // only the collision can be the refusal.
    for (const TypedCadenceScalar& scalar : typed_cadence()) {
        SCOPED_TRACE(scalar.name);
        const Result<std::string> parsed =
            parse_child_scheduler_extension(extension_with("\"" + std::string(scalar.name) + "\":1"));
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(),
                  "child scheduler extension key " + std::string(scalar.name) + " collides with typed cadence");
    }
}

// Step count 7 with binary64 bit patterns for elapsed time and dt. The dt pattern is the one the
// cadence check accepts as exactly 0.5 s.
constexpr ForecastClock step_7_clock{7, 0x400c000000000000, 0x3fe0000000000000};  // 3.5 s

TEST(ChildSchedulerState, HoldsTheValuesOfACompletedLargeStep) {
    const Result<std::vector<SchedulerScalarValue>> state = child_scheduler_state(step_7_clock, 1.5);
    ASSERT_TRUE(state.has_value()) << state.error();
    // The values follow typed_cadence position by position in name and type, and the names
    // strictly increase, so the list is in name byte order.
    ASSERT_EQ(state->size(), 17u);
    for (std::size_t i = 0; i < state->size(); ++i) {
        const SchedulerScalarValue& value = (*state)[i];
        const TypedCadenceScalar& scalar = typed_cadence()[i];
        SCOPED_TRACE(scalar.name);
        EXPECT_EQ(value.name, scalar.name);
        EXPECT_EQ(value.value.type, scalar.type);
        if (i > 0) {
            EXPECT_LT(typed_cadence()[i - 1].name, scalar.name);
        }
    }
    // A linear search by name. A missing name yields a default ScalarValue, so it fails the value
    // checks below instead of crashing.
    const auto value_of = [&](std::string_view name) {
        for (const SchedulerScalarValue& v : *state) {
            if (v.name == name) return v.value;
        }
        return ScalarValue{};
    };
    // All five counters equal the clock's step count (7). With mass1, the two 'one' values, three
    // true flags and six false flags, this covers all 17 names.
    for (const std::string_view counter :
         {"completed_large_steps", "completed_wsm6_bridge_calls", "completed_wsm6_component_calls",
          "completed_wsm6_transitions", "history_record"}) {
        EXPECT_EQ(value_of(counter).word, 7u) << counter;
    }
    // The mass is stored as its binary64 bit pattern in the word.
    EXPECT_EQ(value_of("mass1_f64").word, std::bit_cast<std::uint64_t>(1.5));
    EXPECT_EQ(scalar_as_i64(value_of("next_stage")), 1);
    EXPECT_EQ(scalar_as_i64(value_of("scalar_next_nrk")), 1);
    for (const std::string_view yes : {"large_step_boundary", "quiescent_capture", "radiation_history_initialized"})
        EXPECT_TRUE(value_of(yes).boolean) << yes;
    for (const std::string_view no : {"moist_buoyancy_applied", "moist_post_acoustic_ready", "moist_terms_ready",
                                      "post_stage_hook_active", "scalar_completed", "solve1_ready"})
        EXPECT_FALSE(value_of(no).boolean) << no;
    // Index 6 is mass1_f64 in name byte order. The clone keeps both position and bits.
    const std::vector<SchedulerScalarValue> copy = clone_scheduler_scalars(*state);
    ASSERT_EQ(copy.size(), state->size());
    EXPECT_EQ(copy[6].name, "mass1_f64");
    EXPECT_EQ(copy[6].value.word, (*state)[6].value.word);
}

TEST(ChildSchedulerState, PassesTheLedgerRefusalsOn) {
    // Step zero is refused before the mass is looked at.
    const Result<std::vector<SchedulerScalarValue>> zero = child_scheduler_state({0, 0, 0x3fe0000000000000}, 1.0);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), "fresh child step zero is not a post-step checkpoint");
    // Negative zero is refused although it compares equal to zero, because it is not positive.
    const Result<std::vector<SchedulerScalarValue>> massless = child_scheduler_state(step_7_clock, -0.0);
    ASSERT_FALSE(massless.has_value());
    EXPECT_EQ(massless.error(), "child mass1 ledger must be finite and positive");
}

// A small artifact published and read back, carrying the given scalars under the given
// specs (so a test can declare a type the safe cadence does not).
struct DecodedArtifact {
    // The directory lives as long as the struct, so the published file survives the read.
    TempDir dir;
    // It starts as a failure, so an early ASSERT return in decode_small_artifact leaves a refusal
    // rather than an artifact.
    Result<ForecastArtifact> artifact = fail("not read");
};

// The ASSERT macros need a void function, so the result comes back through `out`, and callers must
// check out.artifact themselves.
void decode_small_artifact(DecodedArtifact& out, const ForecastClock& clock, std::vector<SchedulerScalarSpec> specs,
                           const std::vector<SchedulerScalarValue>& values) {
    Result<ArraySpec> array = new_array_spec("words", "small carrier", "1", "scalar", std::vector<std::int32_t>{1, 4},
                                             std::vector<std::uint64_t>{4});
    ASSERT_TRUE(array.has_value()) << array.error();
    const Result<ForecastContract> contract = new_forecast_contract(
        "kz3-test-small/v1", sha256_hex("config"), sha256_hex("identity"), {std::move(*array)}, std::move(specs), {});
    ASSERT_TRUE(contract.has_value()) << contract.error();
    ForecastFrameValues frame{{{"words", {0x3f800000, 0x80000000, 0x00000001, 0x40000000}}}, values, {}, clock};
    const std::string path = (out.dir / "small.cm1fcp").string();
    const Result<PublishedForecastArtifact> published =
        publish_forecast_artifact_of_kind(path, *contract, frame_view(frame), ArtifactKind::checkpoint);
    ASSERT_TRUE(published.has_value()) << published.error();
    // The read is checked against the digest of the contract just published.
    out.artifact = read_forecast_artifact(path, ArtifactKind::checkpoint, published->contract_sha256);
    ASSERT_TRUE(out.artifact.has_value()) << out.artifact.error();
}

// Each value declares its own type, so a case that retypes a value also declares the new type and
// is not refused at publish time.
std::vector<SchedulerScalarSpec> specs_of(const std::vector<SchedulerScalarValue>& values) {
    std::vector<SchedulerScalarSpec> specs;
    for (const SchedulerScalarValue& value : values)
        specs.push_back({value.name, value.value.type});
    return specs;
}

TEST(CheckSafeCadence, AcceptsOnlyTheValuesTheClockAndMassGive) {
    const double mass1 = 2.0e12;
    // The dereference rests on the earlier test: step 7 with a positive mass builds a state.
    const std::vector<SchedulerScalarValue> safe = *child_scheduler_state(step_7_clock, mass1);
    std::vector<SchedulerScalarValue> next_stage_u64 = safe;
    // Index 10 is next_stage. It keeps the number 1 but takes the u64 type, so only the type
    // differs.
    next_stage_u64[10].value = u64_scalar(1);
    std::vector<SchedulerScalarValue> next_stage_2 = safe;
    next_stage_2[10].value = i64_scalar(2);
    std::vector<SchedulerScalarValue> boundary_false = safe;
    boundary_false[5].value = bool_scalar(false);
    std::vector<SchedulerScalarValue> extra = safe;
    // The name "zz_extra" sorts after every cadence name, so the list stays in name order and only
    // the extra name differs.
    extra.push_back({"zz_extra", u64_scalar(7)});
    std::vector<SchedulerScalarValue> missing = safe;
    // Removes index 4, history_record.
    missing.erase(missing.begin() + 4);
    std::vector<SchedulerScalarValue> renamed = safe;
    // Index 16 is solve1_ready.
    renamed[16].name = "solve2_ready";
    const std::string differs = "child post-step scheduler scalars differ from safe cadence";
    const struct {
        std::string what;
        ForecastClock clock;
        std::vector<SchedulerScalarValue> values;
        double mass1;
        std::string message;  // empty: accepted
    } cases[] = {
        {"the safe cadence", step_7_clock, safe, mass1, ""},
        {"the same mass as a number", step_7_clock, safe, 2.0e12, ""},
        {"another mass", step_7_clock, safe, 2.5e12, differs},
        {"next_stage declared u64", step_7_clock, next_stage_u64, mass1, differs},
        {"next_stage 2", step_7_clock, next_stage_2, mass1, differs},
        {"a boolean flipped", step_7_clock, boundary_false, mass1, differs},
        {"one name more", step_7_clock, extra, mass1, differs},
        {"one name fewer", step_7_clock, missing, mass1, differs},
        {"one name changed", step_7_clock, renamed, mass1, differs},
        {"counters of another step", {8, 0x4010000000000000, 0x3fe0000000000000}, safe, mass1, differs},
        {"a dt other than 0.5 s",
         {7, 0x401c000000000000, 0x3ff0000000000000},
         safe,
         mass1,
         "child post-step dt differs from exact 0.5 s selection"},
        {"a mass of zero", step_7_clock, safe, 0.0, "child mass1 ledger must be finite and positive"},
    };
    // The dt refusal and the zero-mass refusal come back as their own messages rather than the
    // shared "differs". The step-8 clock passes the dt check and then differs only in its
    // counters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedArtifact decoded;
        decode_small_artifact(decoded, c.clock, specs_of(c.values), c.values);
        ASSERT_TRUE(decoded.artifact.has_value());
        const Result<void> checked = check_safe_cadence(*decoded.artifact, c.mass1);
        // Turns an accepted result into the empty string, so acceptance and refusal are checked by
        // one expectation.
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
