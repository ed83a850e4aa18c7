/*
 * Tests the typed accessors, the key-set and fixed-text checks and the value builders, mostly as
 * tables whose results are flattened to one string each and compared with the exact wording
 * expected. Values come either from parse_canonical_json through parsed, or straight from the
 * builders, so number texts the parser would refuse still reach the integer accessors. Each
 * refusal is compared in full, so the tables pin down label and key prefixes, quoting and escaping
 * as well as acceptance.
 */
#include "json/json_access.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "json/json.h"

namespace {

// Parses a document the test expects to be valid. A failure is recorded with the parser's message
// but does not stop the test, and null is returned so the later assertions fail on their own.
JsonValue parsed(std::string_view text) {
    Result<JsonValue> value = parse_canonical_json(text);
    EXPECT_TRUE(value.has_value()) << value.error();
    return value ? std::move(*value) : json_null();
}

// Number values are built from text directly, so spellings the parser refuses (007, +12, 1E5, the
// empty text) still reach the accessors. Out-of-range or unreadable digits get the 64-bit wording;
// other kinds, fractions and lower-case exponents get the plain one, and any minus sign sends u64
// to the plain wording. 18446744073709551615 comes back exact.
TEST(JsonIntegerAccess, ReadsDecimalTextsWithoutBinary64) {
    const struct {
        JsonValue value;
        std::string_view u64_result;  // a decimal value or the refusal
        std::string_view i64_result;
    } cases[] = {
        {json_number_text("0"), "0", "0"},
        {json_number_text("18446744073709551615"), "18446744073709551615", "expected a signed 64-bit JSON integer"},
        {json_number_text("18446744073709551616"), "expected an unsigned 64-bit JSON integer",
         "expected a signed 64-bit JSON integer"},
        {json_number_text("007"), "7", "7"},
        {json_number_text("+12"), "12", "12"},
        {json_number_text("9223372036854775807"), "9223372036854775807", "9223372036854775807"},
        {json_number_text("9223372036854775808"), "9223372036854775808", "expected a signed 64-bit JSON integer"},
        {json_number_text("-9223372036854775808"), "expected an unsigned JSON integer", "-9223372036854775808"},
        {json_number_text("-9223372036854775809"), "expected an unsigned JSON integer",
         "expected a signed 64-bit JSON integer"},
        {json_number_text("-1"), "expected an unsigned JSON integer", "-1"},
        {json_number_text("1.0"), "expected an unsigned JSON integer", "expected a signed JSON integer"},
        {json_number_text("-0.5"), "expected an unsigned JSON integer", "expected a signed JSON integer"},
        {json_number_text("1e+16"), "expected an unsigned JSON integer", "expected a signed JSON integer"},
        {json_number_text("1E5"), "expected an unsigned 64-bit JSON integer", "expected a signed 64-bit JSON integer"},
        {json_number_text(""), "expected an unsigned 64-bit JSON integer", "expected a signed 64-bit JSON integer"},
        {json_number_text("+"), "expected an unsigned 64-bit JSON integer", "expected a signed 64-bit JSON integer"},
        {json_number_text("-"), "expected an unsigned JSON integer", "expected a signed 64-bit JSON integer"},
        {json_string("1"), "expected an unsigned JSON integer", "expected a signed JSON integer"},
        {json_bool(true), "expected an unsigned JSON integer", "expected a signed JSON integer"},
    };
    for (const auto& c : cases) {
        // Tags a failure with the case's text so the failing row can be told apart.
        SCOPED_TRACE(c.value.text);
        const Result<std::uint64_t> u = json_as_u64(c.value);
        // A success is turned back into decimal text, so one string column holds either the value
        // or the refusal.
        EXPECT_EQ(u ? std::to_string(*u) : u.error(), c.u64_result);
        const Result<std::int64_t> i = json_as_i64(c.value);
        EXPECT_EQ(i ? std::to_string(*i) : i.error(), c.i64_result);
    }
}

// A number is refused by each container and string accessor, and each refusal names the kind that
// was expected.
TEST(JsonKindAccess, NamesTheExpectedKind) {
    const JsonValue number = json_u64(1);
    EXPECT_EQ(json_as_array(number).error(), "expected a JSON array");
    EXPECT_EQ(json_as_object(number).error(), "expected a JSON object");
    EXPECT_EQ(json_as_str(number).error(), "expected a JSON string");
    const JsonValue document = parsed(R"({"b":[1,2],"a":"x"})");
    ASSERT_TRUE(json_as_object(document).has_value());
    // b is written first in the text, so front() being b shows that members keep the order they
    // were read in rather than being sorted.
    EXPECT_EQ(json_as_object(document)->front().key, "b");  // read order
    EXPECT_EQ(json_as_array(document.members[0].value)->size(), 2u);
    EXPECT_EQ(*json_as_str(document.members[1].value), "x");
}

// Flattens a result to accepted or its message, so tables of mixed result types compare as plain
// strings.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? std::string("accepted") : result.error();
}

TEST(JsonMemberAccess, WordsEachRefusalWithLabelAndKey) {
    // count and size hold the same digits as a number and as a string, so the table can show that
    // a string of digits is not read as an integer.
    const JsonValue document = parsed(R"({"name":"u","count":7,"size":"7","neg":-1})");
    EXPECT_EQ(*require_string_field(document, "name", "doc"), "u");
    EXPECT_EQ(*require_u64_field(document, "count", "doc"), 7u);
    // The accessor returns the address of the member value inside the document, compared here by
    // pointer.
    EXPECT_EQ(*json_require_key(document, "count"), &document.members[1].value);
    const JsonValue array = json_array();
    const struct {
        std::string found, expected;
    } cases[] = {
        {outcome(json_require_key(json_object(), "a\tb")), "missing JSON key \"a\\tb\""},
        {outcome(json_require_key(array, "a")), "expected a JSON object"},
        {outcome(require_string_field(array, "name", "doc")), "doc.name: expected a JSON object"},
        {outcome(require_string_field(document, "nam", "doc")), "doc.nam: missing JSON key \"nam\""},
        {outcome(require_string_field(document, "count", "doc")), "doc.count: expected a JSON string"},
        {outcome(require_string_field_equals(document, "name", "u", "doc")), "accepted"},
        {outcome(require_string_field_equals(document, "count", "7", "doc")), "doc.count: expected a JSON string"},
        {outcome(require_string_field_equals(document, "missing", "7", "doc")),
         "doc.missing: missing JSON key \"missing\""},
        {outcome(require_string_field_equals(document, "name", "v\"", "doc")), "doc.name is \"u\"; expected \"v\\\"\""},
        {outcome(require_u64_field(document, "size", "doc")), "doc.size: expected an unsigned JSON integer"},
        {outcome(require_u64_field(document, "neg", "doc")), "doc.neg: expected an unsigned JSON integer"},
        {outcome(require_u64_field(document, "none", "doc")), "doc.none: missing JSON key \"none\""},
        {outcome(require_u64_field(array, "none", "doc")), "doc.none: expected a JSON object"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected);
}

// By default, names are compared as sorted lists: order never matters, but a name given twice must
// appear twice among the keys, and both lists in a refusal are sorted. set drops duplicates before
// comparing; differ compares like the default, with its own refusal texts.
TEST(JsonKeySets, ListEveryFoundAndExpectedKeyInTheWordingAsked) {
    constexpr std::array<std::string_view, 2> a_b{"b", "a"};
    constexpr std::array<std::string_view, 3> a_a_b{"a", "b", "a"};
    // c_b_a appears sorted in the differ refusal below, so the expected names are sorted before
    // display too.
    constexpr std::array<std::string_view, 3> c_b_a{"c", "b", "a"};
    const JsonValue ba = parsed(R"({"b":1,"a":2})");
    const JsonValue abc = parsed(R"({"c":1,"a":2,"b":3})");
    const JsonValue array = json_array();
    const JsonValue repeated = json_object({{"a", json_null()}, {"b", json_null()}, {"a", json_null()}});
    constexpr KeySetWording set = KeySetWording::set;
    constexpr KeySetWording differ = KeySetWording::differ;
    const struct {
        std::string found, expected;
    } cases[] = {
        {outcome(json_object_with_keys(ba, a_b, "doc")), "accepted"},
        {outcome(json_object_with_keys(abc, a_b, "doc")),
         R"(doc keys are ["a", "b", "c"]; expected exactly ["a", "b"])"},
        {outcome(json_object_with_keys(json_object(), a_b, "doc")), R"(doc keys are []; expected exactly ["a", "b"])"},
        {outcome(json_object_with_keys(array, a_b, "doc")), "doc: expected a JSON object"},
        // A list comparison: a key given twice counts twice.
        {outcome(json_object_with_keys(ba, a_a_b, "doc")),
         R"(doc keys are ["a", "b"]; expected exactly ["a", "a", "b"])"},
        {outcome(json_object_with_keys(repeated, a_a_b, "doc")), "accepted"},
        // A set comparison: the same names, however often given.
        {outcome(json_object_with_keys(ba, a_b, "doc", set)), "accepted"},
        {outcome(json_object_with_keys(ba, a_a_b, "doc", set)), "accepted"},
        {outcome(json_object_with_keys(abc, a_b, "doc", set)), R"(doc keys are {"a", "b", "c"}; expected {"a", "b"})"},
        {outcome(json_object_with_keys(array, a_b, "doc", set)), "doc: expected a JSON object"},
        {outcome(json_object_with_keys(ba, a_b, "doc", differ)), "accepted"},
        {outcome(json_object_with_keys(abc, a_b, "doc", differ)),
         R"(doc keys differ: actual=["a", "b", "c"], expected=["a", "b"])"},
        {outcome(json_object_with_keys(ba, c_b_a, "doc", differ)),
         R"(doc keys differ: actual=["a", "b"], expected=["a", "b", "c"])"},
        {outcome(json_object_with_keys(ba, a_a_b, "doc", differ)),
         R"(doc keys differ: actual=["a", "b"], expected=["a", "a", "b"])"},
        {outcome(json_object_with_keys(array, a_b, "doc", differ)), "doc must be an object"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected);
    // object_key_set yields the repeated a once, so it gives each distinct key in byte order.
    EXPECT_EQ(object_key_set(repeated.members), (std::vector<std::string_view>{"a", "b"}));
}

// changed keeps require_string_field's type and key refusals but reports a mismatch without the
// found text. v1_requires has its own text for every refusal and quotes both texts, with escapes,
// on a mismatch.
TEST(JsonFixedTexts, RefuseInTheWordingAsked) {
    const JsonValue document = parsed(R"({"name":"u","count":7})");
    const JsonValue array = json_array();
    constexpr FixedTextWording changed = FixedTextWording::changed;
    constexpr FixedTextWording v1 = FixedTextWording::v1_requires;
    const struct {
        std::string found, expected;
    } cases[] = {
        {outcome(require_string_field_equals(document, "name", "u", "doc", changed)), "accepted"},
        {outcome(require_string_field_equals(document, "name", "v", "doc", changed)), "doc.name changed"},
        {outcome(require_string_field_equals(document, "count", "7", "doc", changed)),
         "doc.count: expected a JSON string"},
        {outcome(require_string_field_equals(document, "name", "u", "doc", v1)), "accepted"},
        {outcome(require_string_field_equals(document, "name", "v\"", "doc", v1)),
         R"(doc.name is "u"; v1 requires "v\"")"},
        // A number where a text is fixed is a type refusal, not the comparison.
        {outcome(require_string_field_equals(document, "count", "7", "doc", v1)), "doc.count must be a string"},
        {outcome(require_string_field_equals(document, "lane", "x", "doc", v1)), R"(doc is missing key "lane")"},
        {outcome(require_string_field_equals(array, "lane", "x", "doc", v1)), "doc must be an object"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected);
}

// The text is read first, so a number or a missing key gets require_string_field's refusal. Only a
// string is judged for form: upper-case hex is refused like a short text, and the wording argument
// picks the plain or the exactly form.
TEST(JsonSha256Fields, ReadTheTextThenJudgeItsForm) {
    JsonValue object = json_object();
    json_object_add(object, "good", json_string(std::string(64, 'a')));
    json_object_add(object, "short", json_string("abc"));
    json_object_add(object, "upper", json_string(std::string(64, 'A')));
    json_object_add(object, "number", json_u64(1));
    EXPECT_EQ(*require_sha256_field(object, "good", "KZ3 identity", Sha256Wording::plain), std::string(64, 'a'));
    const struct {
        std::string found, expected;
    } cases[] = {
        {outcome(require_sha256_field(object, "short", "KZ3 identity", Sha256Wording::plain)),
         "KZ3 identity.short must be 64 lower-case hexadecimal characters"},
        {outcome(require_sha256_field(object, "upper", "history", Sha256Wording::exactly)),
         "history.upper must be exactly 64 lower-case hexadecimal characters"},
        {outcome(require_sha256_field(object, "number", "KZ3 identity", Sha256Wording::plain)),
         "KZ3 identity.number: expected a JSON string"},
        {outcome(require_sha256_field(object, "none", "history", Sha256Wording::exactly)),
         "history.none: missing JSON key \"none\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected);
}

// [1,-2,2.5] is refused at -2, so only the first failing element is named, with its accessor's
// wording after the label and key. The largest u64 and an empty array are read without loss.
TEST(JsonU64Arrays, ReadUntilTheFirstFailingElement) {
    EXPECT_EQ(*read_u64_array(parsed("[3,0,18446744073709551615]"), "doc", "shape"),
              (std::vector<std::uint64_t>{3, 0, 18446744073709551615u}));
    EXPECT_TRUE(read_u64_array(json_array(), "doc", "shape")->empty());
    EXPECT_EQ(read_u64_array(parsed("[1,-2,2.5]"), "doc", "shape").error(),
              "doc.shape: expected an unsigned JSON integer");
    EXPECT_EQ(read_u64_array(parsed("[1,18446744073709551616]"), "doc", "shape").error(),
              "doc.shape: expected an unsigned 64-bit JSON integer");
    EXPECT_EQ(read_u64_array(json_object(), "doc", "shape").error(), "doc.shape: expected a JSON array");
}

// f64_json_string spells the binary64 bit pattern as sixteen lower-case hex digits, so the sign of
// -0.0 and the smallest subnormal survive. f64_bits_json_string takes a pattern without going
// through a double.
TEST(JsonBuilders, SpellIntegersAndBitPatterns) {
    EXPECT_EQ(json_to_canonical_string(f64_json_string(1.0)), R"("3ff0000000000000")");
    EXPECT_EQ(json_to_canonical_string(f64_json_string(-0.0)), R"("8000000000000000")");
    EXPECT_EQ(json_to_canonical_string(f64_json_string(std::numeric_limits<double>::denorm_min())),
              R"("0000000000000001")");
    EXPECT_EQ(json_to_canonical_string(f64_bits_json_string(0x7ff8000000000000u)), R"("7ff8000000000000")");
    const std::uint64_t values[] = {0, 7, 18446744073709551615u};
    // u64 lists become arrays of plain decimal numbers, the maximum and the empty list included.
    EXPECT_EQ(json_to_canonical_string(u64_list_to_json(values)), "[0,7,18446744073709551615]");
    EXPECT_EQ(json_to_canonical_string(u64_list_to_json({})), "[]");
    EXPECT_EQ(json_to_canonical_string(json_i64(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

}  // namespace
