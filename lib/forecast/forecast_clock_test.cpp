/*
 * Tests pin the exact refusal texts and the order in which each reader judges its input: model
 * time before dt, every clock member fetched before any hex is parsed, both hex fields parsed
 * before the clock is judged, and a scalar's name checked before its value. Inputs are built as
 * JSON text and read through parse_canonical_json. `scalar_specs` and `scalars_text` build a
 * four-scalar contract, one scalar per type, in name order b, f, i, u, so each header case differs
 * from a good one only where it means to.
 */
#include "forecast/forecast_clock.h"

#include <gtest/gtest.h>

#include <bit>

#include "json/json.h"

namespace {

// Each row pairs raw bit patterns with the exact message expected. The row whose model time and dt
// are both bad reports only the model-time message, which shows model time is judged first. The
// messages also show that -0.0 is accepted for model time but refused for dt.
TEST(CheckForecastClock, JudgesModelTimeThenDt) {
    struct Case {
        std::uint64_t model_time_bits, dt_bits;
        // An empty message means the pair must be accepted and must come back bit for bit.
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {0x0000000000000000, 0x3ff0000000000000, ""},
        {0x8000000000000000, 0x0000000000000001, ""},
        {0x0000000000000000, 0x7fefffffffffffff, ""},
        {0xbff0000000000000, 0x0000000000000000, "forecast model time must be finite and nonnegative; got -1.0"},
        {0x7ff0000000000000, 0x3ff0000000000000, "forecast model time must be finite and nonnegative; got inf"},
        {0x7ff8000000000000, 0x3ff0000000000000, "forecast model time must be finite and nonnegative; got NaN"},
        {0x8000000000000001, 0x3ff0000000000000, "forecast model time must be finite and nonnegative; got -5e-324"},
        {0x0000000000000000, 0x0000000000000000, "forecast dt must be finite and positive; got 0.0"},
        {0x0000000000000000, 0x8000000000000000, "forecast dt must be finite and positive; got -0.0"},
        {0x0000000000000000, 0x7ff0000000000000, "forecast dt must be finite and positive; got inf"},
        {0x0000000000000000, 0x4341c37937e08000, ""},
        {0x0000000000000000, 0xc341c37937e08000, "forecast dt must be finite and positive; got -1e16"},
    };
    for (const Case& c : cases) {
        // A fixed step of 9 checks that the step is carried through untouched and is never judged.
        const Result<ForecastClock> clock = check_forecast_clock_bits(9, c.model_time_bits, c.dt_bits);
        if (c.message.empty()) {
            ASSERT_TRUE(clock.has_value()) << clock.error();
            EXPECT_EQ(clock->model_time_f64_bits, c.model_time_bits);
            EXPECT_EQ(clock->dt_f64_bits, c.dt_bits);
            EXPECT_EQ(clock->step, 9u);
            continue;
        }
        // On refusal the whole message must match, so any change to the wording of a rule breaks
        // these rows.
        ASSERT_FALSE(clock.has_value()) << c.message;
        EXPECT_EQ(clock.error(), c.message);
    }
}

// Each row is valid up to one chosen point. A missing key is reported before anything else. A
// non-string member is reported even when the other member holds bad hex. A malformed model-time
// string is reported before a malformed dt string. A trailing space in dt is reported before a
// negative model time, which proves both fields are parsed before either value is judged.
TEST(ReadHeaderClock, FetchesAllMembersBeforeParsingAndParsesBeforeJudging) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"dt_f64_bits":"3ff0000000000000","model_time_f64_bits":"0000000000000000"})",
         "forecast clock keys are [\"dt_f64_bits\", \"model_time_f64_bits\"]; expected exactly [\"dt_f64_bits\", "
         "\"model_time_f64_bits\", \"step\"]"},
        {R"({"dt_f64_bits":"zz","model_time_f64_bits":5,"step":1})",
         "forecast clock.model_time_f64_bits: expected a JSON string"},
        {R"({"dt_f64_bits":5,"model_time_f64_bits":"zz","step":1})",
         "forecast clock.dt_f64_bits: expected a JSON string"},
        {R"({"dt_f64_bits":"zz","model_time_f64_bits":"3FF0000000000000","step":1})",
         "forecast model time f64 bits must be exactly 16 lowercase hexadecimal characters"},
        {R"({"dt_f64_bits":"zz","model_time_f64_bits":"3ff000000000000","step":1})",
         "forecast model time f64 bits must be exactly 16 lowercase hexadecimal characters"},
        {R"({"dt_f64_bits":"3ff0000000000000 ","model_time_f64_bits":"bff0000000000000","step":1})",
         "forecast dt f64 bits must be exactly 16 lowercase hexadecimal characters"},
        {R"({"dt_f64_bits":"0000000000000000","model_time_f64_bits":"bff0000000000000","step":1})",
         "forecast model time must be finite and nonnegative; got -1.0"},
    };
    for (const auto& [text, message] : cases) {
        const Result<ForecastClock> clock = read_header_clock(*parse_canonical_json(text));
        ASSERT_FALSE(clock.has_value()) << text;
        EXPECT_EQ(clock.error(), message);
    }
    // With both hex fields also bad, a negative step must still win, so step is fetched first.
    // Only the prefix is checked because the rest of the text comes from the JSON accessor.
    const Result<ForecastClock> bad_step =
        read_header_clock(*parse_canonical_json(R"({"dt_f64_bits":"x","model_time_f64_bits":"x","step":-1})"));
    ASSERT_FALSE(bad_step.has_value());
    EXPECT_TRUE(bad_step.error().starts_with("forecast clock.step: ")) << bad_step.error();
    // A step of UINT64_MAX must survive reading, and writing it back must give the same canonical
    // text with the keys in sorted order.
    const Result<ForecastClock> good = read_header_clock(*parse_canonical_json(
        R"({"dt_f64_bits":"3ff0000000000000","model_time_f64_bits":"8000000000000000","step":18446744073709551615})"));
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->step, UINT64_MAX);
    EXPECT_EQ(
        json_to_canonical_string(forecast_clock_to_json(*good)),
        R"({"dt_f64_bits":"3ff0000000000000","model_time_f64_bits":"8000000000000000","step":18446744073709551615})");
}

std::vector<SchedulerScalarSpec> scalar_specs() {
    // The results are dereferenced without a check because all four names pass the carrier-name
    // rule.
    return {*new_scheduler_scalar_spec("b", SchedulerScalarType::boolean),
            *new_scheduler_scalar_spec("f", SchedulerScalarType::f64_bits),
            *new_scheduler_scalar_spec("i", SchedulerScalarType::i64),
            *new_scheduler_scalar_spec("u", SchedulerScalarType::u64)};
}

std::string scalars_text(std::string b, std::string f, std::string i, std::string u) {
    // The value texts are spliced in raw, so a case can give a scalar a value of the wrong JSON
    // type, such as a number where a string belongs.
    return R"([{"name":"b","type":"bool","value":)" + b + R"(},{"name":"f","type":"f64-bits","value":)" + f +
           R"(},{"name":"i","type":"i64","value":)" + i + R"(},{"name":"u","type":"u64","value":)" + u + "}]";
}

TEST(ReadHeaderSchedulerScalars, ReadsEachTypeInContractOrder) {
    const auto read = [](const std::string& text) {
        return read_header_scheduler_scalars(*parse_canonical_json(text), scalar_specs());
    };
    // The i64 value -5 is stored as its two's-complement word and read back through scalar_as_i64.
    // The u64 maximum is stored as is.
    const auto good = read(scalars_text("false", "\"8000000000000000\"", "-5", "18446744073709551615"));
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_FALSE((*good)[0].value.boolean);
    EXPECT_EQ((*good)[1].value.word, 0x8000000000000000ULL);
    EXPECT_EQ(scalar_as_i64((*good)[2].value), -5);
    EXPECT_EQ((*good)[3].value.word, UINT64_MAX);
    // The count is checked before any element, so [1,2,3] fails on its length. The finite-f64
    // refusal carries the "scheduler scalar" wording of new_scheduler_scalar, while hex and
    // JSON-type refusals carry the "scalar f" prefix. Names and types must match the contract
    // entry at the same position, compared case-sensitively.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "forecast scheduler scalars: expected a JSON array"},
        {"[1,2,3]", "forecast artifact has 3 scheduler scalars; contract requires 4"},
        {scalars_text("1", "\"0\"", "0", "0"), "scalar b value is not a JSON boolean"},
        {scalars_text("\"true\"", "\"0\"", "0", "0"), "scalar b value is not a JSON boolean"},
        {scalars_text("true", "\"fff0000000000000\"", "0", "0"),
         "scheduler scalar f must contain a finite f64; got -inf"},
        {scalars_text("true", "\"FFF0000000000000\"", "0", "0"),
         "scalar f f64 bits must be exactly 16 lowercase hexadecimal characters"},
        {scalars_text("true", "0", "0", "0"), "scalar f: expected a JSON string"},
        {R"([{"name":"f","type":"f64-bits","value":"0"},{"name":"b","type":"bool","value":true},{"name":"i","type":"i64","value":0},{"name":"u","type":"u64","value":0}])",
         "forecast scheduler scalar.name is \"f\"; expected \"b\""},
        {R"([{"name":"b","type":"BOOL","value":true},{"name":"f","type":"f64-bits","value":"0"},{"name":"i","type":"i64","value":0},{"name":"u","type":"u64","value":0}])",
         "forecast scheduler scalar.type is \"BOOL\"; expected \"bool\""},
    };
    for (const auto& [text, message] : cases) {
        const auto scalars = read(text);
        ASSERT_FALSE(scalars.has_value()) << text;
        EXPECT_EQ(scalars.error(), message);
    }
    // A negative number for a u64 scalar is refused with the scalar's own prefix. The rest of the
    // text comes from the JSON accessor.
    const auto negative_u64 = read(scalars_text("true", "\"0000000000000000\"", "0", "-5"));
    ASSERT_FALSE(negative_u64.has_value());
    EXPECT_TRUE(negative_u64.error().starts_with("scalar u: ")) << negative_u64.error();
    // An empty array read against an empty spec list is accepted.
    EXPECT_TRUE(read_header_scheduler_scalars(*parse_canonical_json("[]"), {}).has_value());
}

// A badly named scalar holding a non-finite value reports the name. A finite negative value is
// accepted, unlike the clock, which refuses a negative model time.
TEST(NewSchedulerScalar, ChecksTheNameBeforeTheValue) {
    EXPECT_EQ(new_scheduler_scalar("Dt", f64_bits_scalar(0x7ff8000000000000ULL)).error(),
              "scheduler scalar name \"Dt\" must begin with an ASCII lowercase letter");
    EXPECT_EQ(new_scheduler_scalar("dt", f64_bits_scalar(0x7ff0000000000000ULL)).error(),
              "scheduler scalar dt must contain a finite f64; got inf");
    EXPECT_TRUE(new_scheduler_scalar("dt", f64_bits_scalar(std::bit_cast<std::uint64_t>(-2.5))).has_value());
}

}  // namespace
