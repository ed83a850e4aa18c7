/*
 * Table-driven test of the accessors. Each case runs one reader against fixed JSON and turns the
 * outcome into text: a success goes through a per-type spell function, and a refusal keeps its
 * message. One test then compares that text with the expected string. Refusal cases pin the exact
 * wording, including dotted labels and the key-set wording. Success cases pin values at the i64,
 * u64 and binary64 edges.
 */
#include "structural_envelope/plan_accessors.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "base/messages.h"

namespace {

// Parses fixture text; on failure it records a non-fatal gtest failure and still returns a default
// JsonValue, so the caller always gets a value.
JsonValue json(std::string_view text) {
    Result<JsonValue> value = parse_canonical_json(text);
    if (!value) ADD_FAILURE() << "fixture JSON: " << value.error();
    return value ? *value : JsonValue{};
}

// Maps a typed Result to text: a refusal keeps its message unchanged and a value goes through
// spell, so every case compares plain strings whatever the reader returns.
template <class T>
Result<std::string> as_text(const Result<T>& result, std::string (*spell)(const T&)) {
    if (!result) return fail(result.error());
    return spell(*result);
}

std::string spell_i64(const std::int64_t& value) { return std::to_string(value); }
std::string spell_u64(const std::uint64_t& value) { return std::to_string(value); }
std::string spell_f64(const double& value) { return f64_message_text(value); }
std::string spell_text(const std::string_view& text) { return std::string(text); }
// Spells a found member as canonical JSON, so the "z" member of halo prints as 1.
std::string spell_member(const JsonValue* const& value) { return json_to_canonical_string(*value); }
std::string spell_xyz(const BoundsXyz& xyz) {
    return bounds_text(xyz.x) + " " + bounds_text(xyz.y) + " " + bounds_text(xyz.z);
}
// Result<void> carries no value to spell, so success becomes the fixed text "ok".
Result<std::string> as_text(const Result<void>& result) {
    if (!result) return fail(result.error());
    return std::string("ok");
}

// One table row: what labels the trace, and is_refusal decides whether expected is compared with
// the refusal message or with the spelled value.
struct AccessorCase {
    std::string_view what;
    std::function<Result<std::string>()> run;
    bool is_refusal;
    std::string expected;
};

const JsonValue halo = json(R"({"w":0,"x":3,"y":3,"z":1})");
// Holds values on both sides of each integer edge. max and min are the i64 limits, and big and
// under lie one past them. u64max is 2^64 - 1 and u64over is 2^64. point is an integral value
// written with a fraction. huge is 400 nines, far beyond the binary64 range, so it reads as
// infinity.
const JsonValue numbers = json(R"({"big":9223372036854775808,"int":-2,"max":9223372036854775807,)"
                               R"("min":-9223372036854775808,"neg":-1,"one":1,"point":1.0,"text":"a\"b",)"
                               R"("under":-9223372036854775809,"u64max":18446744073709551615,)"
                               R"("u64over":18446744073709551616,"zero":0,"huge":)" +
                               std::string(400, '9') + "}");

// Each run lambda defers its reader call until the test body executes it.
const AccessorCase accessor_cases[] = {
    {"member missing", [] { return as_text(require_member("state plan", halo, "lane"), spell_member); }, true,
     R"(state plan is missing key "lane")"},
    {"member found", [] { return as_text(require_member("state plan", halo, "z"), spell_member); }, false, "1"},
    {"text member", [] { return as_text(require_text_member("g", numbers, "text"), spell_text); }, false, "a\"b"},
    {"i64 -2", [] { return as_text(require_i64_member("b", numbers, "int"), spell_i64); }, false, "-2"},
    {"i64 max", [] { return as_text(require_i64_member("b", numbers, "max"), spell_i64); }, false,
     "9223372036854775807"},
    {"i64 min", [] { return as_text(require_i64_member("b", numbers, "min"), spell_i64); }, false,
     "-9223372036854775808"},
    {"i64 2^63", [] { return as_text(require_i64_member("b", numbers, "big"), spell_i64); }, true,
     "b.big must be a signed integer"},
    {"i64 -2^63-1", [] { return as_text(require_i64_member("b", numbers, "under"), spell_i64); }, true,
     "b.under must be a signed integer"},
    {"i64 1.0", [] { return as_text(require_i64_member("b", numbers, "point"), spell_i64); }, true,
     "b.point must be a signed integer"},
    {"i64 text", [] { return as_text(require_i64_member("b", numbers, "text"), spell_i64); }, true,
     "b.text must be a signed integer"},
    {"positive 0", [] { return as_text(require_positive_member("d", numbers, "zero"), spell_i64); }, true,
     "d.zero must be positive"},
    {"positive -1", [] { return as_text(require_positive_member("d", numbers, "neg"), spell_i64); }, true,
     "d.neg must be positive"},
    {"positive 1.0", [] { return as_text(require_positive_member("d", numbers, "point"), spell_i64); }, true,
     "d.point must be a signed integer"},
    {"u64 max", [] { return as_text(require_u64_member("f", numbers, "u64max"), spell_u64); }, false,
     "18446744073709551615"},
    {"u64 2^64", [] { return as_text(require_u64_member("f", numbers, "u64over"), spell_u64); }, true,
     "f.u64over must be an unsigned integer"},
    {"u64 -1", [] { return as_text(require_u64_member("f", numbers, "neg"), spell_u64); }, true,
     "f.neg must be an unsigned integer"},
    {"u64 1.0", [] { return as_text(require_u64_member("f", numbers, "point"), spell_u64); }, true,
     "f.point must be an unsigned integer"},
    {"binary64 integer", [] { return as_text(json_as_binary64(json("1000")), spell_f64); }, false, "1000.0"},
    {"binary64 beyond range",
     [] { return as_text(json_as_binary64(*require_member("n", numbers, "huge").value()), spell_f64); }, false, "inf"},
    {"binary64 text", [] { return as_text(json_as_binary64(json(R"("1000")")), spell_f64); }, true,
     "expected a JSON number"},
    {"binary64 not decimal", [] { return as_text(json_as_binary64(json_number_text("0x10")), spell_f64); }, true,
     "expected a binary64 JSON number"},
    {"count -2..123", [] { return as_text(bounds_count(-2, 123), spell_u64); }, false, "126"},
    {"count reversed", [] { return as_text(bounds_count(5, 4), spell_u64); }, true, "native bounds 5..4 are reversed"},
    {"count at the i64 edge",
     [] { return as_text(bounds_count(std::numeric_limits<std::int64_t>::min(), -2), spell_u64); }, false,
     "9223372036854775807"},
    {"count past the i64 edge",
     [] { return as_text(bounds_count(std::numeric_limits<std::int64_t>::min(), -1), spell_u64); }, true,
     "native-bounds count is out of range"},
    {"count of the whole i64 range",
     [] {
         // The whole i64 range has a span of 2^64 - 1, past the count limit, so it is refused.
         return as_text(bounds_count(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
                        spell_u64);
     },
     true, "native-bounds count is out of range"},
    {"bounds", [] { return as_text(parse_bounds("c", json(R"({"lower":-2,"upper":123})")), bounds_text); }, false,
     "Bounds { lower: -2, upper: 123 }"},
    {"bounds reversed", [] { return as_text(parse_bounds("c", json(R"({"lower":5,"upper":4})")), bounds_text); }, true,
     "native bounds 5..4 are reversed"},
    {"bounds key missing", [] { return as_text(parse_bounds("c", json(R"({"lower":5})")), bounds_text); }, true,
     R"(c keys differ: actual=["lower"], expected=["lower", "upper"])"},
    {"bounds lower 1.0", [] { return as_text(parse_bounds("c", json(R"({"lower":1.0,"upper":2})")), bounds_text); },
     true, "c.lower must be a signed integer"},
    {"bounds xyz",
     [] {
         // All three axes hold valid bounds, so the result is spelled in x, y, z order.
         return as_text(parse_bounds_xyz("g", json(R"({"x":{"lower":-2,"upper":124},"y":{"lower":-2,"upper":123},)"
                                                   R"("z":{"lower":0,"upper":41}})")),
                        spell_xyz);
     },
     false, "Bounds { lower: -2, upper: 124 } Bounds { lower: -2, upper: 123 } Bounds { lower: 0, upper: 41 }"},
    {"bounds xyz inner label",
     [] {
         // Only y is malformed, and its message carries the inner label g.y, which shows
         // parse_bounds received the axis-extended label.
         return as_text(parse_bounds_xyz("g", json(R"({"x":{"lower":1,"upper":2},"y":{"low":1,"upper":2},)"
                                                   R"("z":{"lower":0,"upper":41}})")),
                        spell_xyz);
     },
     true, R"(g.y keys differ: actual=["low", "upper"], expected=["lower", "upper"])"},
    {"bounds xyz axis missing",
     [] { return as_text(parse_bounds_xyz("g", json(R"({"x":{"lower":1,"upper":2}})")), spell_xyz); }, true,
     R"(g keys differ: actual=["x"], expected=["x", "y", "z"])"},
};

// A refusal case asserts there is no value and prints the value if one came back. A success case
// asserts a value and prints the message otherwise. Both then compare text.
TEST(PlanAccessors, NameTheObjectTheKeyAndWhatWasFound) {
    for (const AccessorCase& c : accessor_cases) {
        // All cases share one test, so the trace tags each failure with its case name.
        SCOPED_TRACE(c.what);
        const Result<std::string> result = c.run();
        if (c.is_refusal) {
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error(), c.expected);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, c.expected);
        }
    }
}

}  // namespace
