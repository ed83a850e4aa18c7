/*
 * Tests the forecast contract rules: carrier name checks, array, blob and contract constructors,
 * byte counting under caller caps, the sorted canonical form and its digest, and parsing the JSON
 * document form. Most tests build tables of cases and compare exact error texts, so each check's
 * wording and the order in which rules are tried are pinned down. Helpers build valid specs and
 * contracts with fixed meaning, units, stagger, profile and digests, so each case changes only the
 * field under test.
 */
#include "forecast/forecast_contract.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "sha256/sha256.h"

namespace {

// Builds a valid spec with zero-based bounds, two per axis, so shape {2,3} gives bounds {0,1,0,2};
// meaning is "m", units "u", stagger "s". The result is dereferenced unchecked, so callers must
// pass names and shapes the constructor accepts.
ArraySpec array(std::string name, std::vector<std::uint64_t> shape = {2}) {
    std::vector<std::int32_t> bounds;
    for (const std::uint64_t extent : shape) {
        bounds.push_back(0);
        bounds.push_back(static_cast<std::int32_t>(extent) - 1);
    }
    return *new_array_spec(std::move(name), "m", "u", "s", std::move(bounds), std::move(shape));
}

// Every contract gets the digests of "c" and "e" and profile "p" unless a case overrides the
// profile, so only the carrier lists differ between cases.
Result<ForecastContract> contract_of(std::vector<ArraySpec> arrays, std::vector<SchedulerScalarSpec> scalars = {},
                                     std::vector<ComponentBlobSpec> blobs = {}, std::string profile = "p") {
    return new_forecast_contract(std::move(profile), sha256_hex("c"), sha256_hex("e"), std::move(arrays),
                                 std::move(scalars), std::move(blobs));
}

// One refusal case: a label for failure output, the result reduced to success or error, and the
// exact error text expected.
struct Refusal {
    std::string what;
    Result<void> result;
    std::string message;
};

// Drops the value so results of any type fit the same Refusal table; only the error text survives.
template <class T>
Result<void> outcome(const Result<T>& r) {
    if (r) return {};
    return fail(r.error());
}

// Length is checked first, so both the empty and the 65-character name get the unquoted length
// text; then the first character, then the allowed set. "a" plus 63 dots is exactly 64 characters
// and passes.
TEST(CheckCarrierName, AppliesTheNameRuleInOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "x must contain 1 through 64 ASCII characters"},
        {std::string(65, 'a'), "x must contain 1 through 64 ASCII characters"},
        {"9a", "x \"9a\" must begin with an ASCII lowercase letter"},
        {"_a", "x \"_a\" must begin with an ASCII lowercase letter"},
        {"Ua", "x \"Ua\" must begin with an ASCII lowercase letter"},
        {"uA", "x \"uA\" contains a character outside [a-z0-9._-]"},
        {"u v", "x \"u v\" contains a character outside [a-z0-9._-]"},
    };
    for (const auto& [name, message] : cases) {
        const Result<void> r = check_carrier_name("x", name);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), message);
    }
    EXPECT_TRUE(check_carrier_name("x", "a").has_value());
    EXPECT_TRUE(check_carrier_name("x", "a" + std::string(63, '.')).has_value());
}

TEST(NewArraySpec, RefusesTheFirstBrokenRule) {
    // Fixes name "u", units "m" and stagger "s" so each case varies only meaning, bounds or shape.
    const auto spec = [](std::string meaning, std::vector<std::int32_t> bounds, std::vector<std::uint64_t> shape) {
        return outcome(new_array_spec("u", std::move(meaning), "m", "s", std::move(bounds), std::move(shape)));
    };
    // Cases run in rule order: meaning, units and stagger texts first, then rank, zero extents,
    // bounds count, reversed bounds, bounds against extent, shape product, byte count and the
    // payload cap. "imply" traces 0:8 as 8 - 0 + 1 = 9 values against 8; "product overflow" is
    // 2^32 * 2^32 = 2^64; "byte count" is 2^32 * 2^31 = 2^63, which fits, but four bytes each does
    // not; "alone" is 641 * 6700417 = 4294967297 values, 17179869188 bytes, four over the
    // 17179869184 cap.
    const std::vector<Refusal> cases = {
        {"empty meaning", spec("", {0, 1}, {2}), "array meaning must contain 1 through 256 non-control UTF-8 bytes"},
        {"257-byte meaning", spec(std::string(257, 'm'), {0, 1}, {2}),
         "array meaning must contain 1 through 256 non-control UTF-8 bytes"},
        {"tab", spec("a\tb", {0, 1}, {2}), "array meaning must contain 1 through 256 non-control UTF-8 bytes"},
        {"U+0085", spec("a\xc2\x85", {0, 1}, {2}), "array meaning must contain 1 through 256 non-control UTF-8 bytes"},
        {"units", outcome(new_array_spec("u", "m", "", "s", {0, 1}, std::vector<std::uint64_t>{2})),
         "array units must contain 1 through 64 non-control UTF-8 bytes"},
        {"stagger", outcome(new_array_spec("u", "m", "m", std::string(65, 's'), {0, 1}, std::vector<std::uint64_t>{2})),
         "array stagger must contain 1 through 64 non-control UTF-8 bytes"},
        {"rank 0", spec("m", {}, {}), "array u rank is 0; expected 1 through 8"},
        {"rank 9", spec("m", {}, std::vector<std::uint64_t>(9, 1)), "array u rank is 9; expected 1 through 8"},
        {"zero extent", spec("m", {0, 1}, {2, 0}), "array u shape contains a zero extent"},
        {"bounds count", spec("m", {0, 1, 0}, {2, 2}), "array u has 3 bounds values; expected 4"},
        {"reversed", spec("m", {5, -2}, {8}), "array u axis 0 bounds 5:-2 are reversed"},
        {"imply", spec("m", {0, 1, 0, 8}, {2, 8}), "array u axis 1 bounds 0:8 imply 9 values; shape declares 8"},
        {"product overflow", spec("m", {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, {1ULL << 32, 1ULL << 32}),
         "array u shape product overflows"},
        {"byte count", spec("m", {INT32_MIN, INT32_MAX, 0, INT32_MAX}, {1ULL << 32, 1ULL << 31}),
         "array u byte count overflows"},
        {"alone", spec("m", {0, 640, 0, 6700416}, {641, 6700417}),
         "array u alone has 17179869188 bytes; maximum forecast payload is 17179869184"},
    };
    // ASSERT stops on a case that unexpectedly succeeded, since error() would then be meaningless.
    for (const Refusal& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error(), c.message) << c.what;
    }
    // Accepted edges: a 256-byte meaning, negative lower bounds, a non-breaking space (unlike
    // U+0085 above), a single-value axis at INT32_MIN, and 65536 * 65536 * 4 = 2^34 bytes, exactly
    // the cap.
    EXPECT_TRUE(spec(std::string(256, 'm'), {-2, 5}, {8}).has_value());
    EXPECT_TRUE(spec("a\xc2\xa0", {INT32_MIN, INT32_MIN}, {1}).has_value());
    EXPECT_TRUE(spec("m", {0, 65535, 0, 65535}, {65536, 65536}).has_value());  // exactly 16 GiB
}

TEST(OneBasedBounds, StopAtTheLargestI32Bound) {
    // Each extent e becomes the pair 1:e; 2147483647 is the largest extent whose upper bound fits
    // i32.
    const std::uint64_t largest[] = {2147483647, 1, 7};
    EXPECT_EQ(one_based_bounds(largest, "unused").value(), (std::vector<std::int32_t>{1, 2147483647, 1, 1, 1, 7}));
    const std::uint64_t too_far[] = {3, 2147483648, 1};
    // An extent of 2147483648 fails, and the caller's text is returned unchanged.
    EXPECT_EQ(one_based_bounds(too_far, "KZ3 extent does not fit i32").error(), "KZ3 extent does not fit i32");
    EXPECT_TRUE(one_based_bounds({}, "unused")->empty());
}

// Each family passes its own cap and texts; "{}" names the carrier where a text has it.
TEST(ArraySpecNbytes, CountsUnderTheCallersCapWithTheCallersTexts) {
    // Only name and shape are set; nothing else in the spec takes part in the byte count.
    const auto spec = [](std::vector<std::uint64_t> shape) {
        ArraySpec s;
        s.name = "q";
        s.shape = std::move(shape);
        return s;
    };
    // The first field caps this rule: {2,3} has six values and counts 24 bytes, while {7} exceeds
    // it and gets the byte-count text.
    constexpr ArrayByteRule six_words{6, "carrier {} shape overflows", "carrier byte count overflows",
                                      "carrier total overflows"};
    const struct {
        Result<std::uint64_t> nbytes;
        std::string_view outcome;
    } cases[] = {
        {array_spec_nbytes(spec({2, 3}), six_words), "24"},
        {array_spec_nbytes(spec({7}), six_words), "carrier byte count overflows"},
        {array_spec_nbytes(spec({1ULL << 32, 1ULL << 32}), six_words), "carrier q shape overflows"},
        {array_spec_nbytes(spec({1ULL << 62})), "array q byte count overflows"},
        {total_array_nbytes(std::vector{spec({6}), spec({1})}, six_words), "28"},
        {total_array_nbytes(std::vector{spec({6}), spec({7})}, six_words), "carrier byte count overflows"},
        {total_array_nbytes(std::vector(5, spec({(1ULL << 62) - 1}))), "forecast contract array byte total overflows"},
    };
    // Success renders as its decimal count and failure as its text, so one comparison covers both
    // kinds of case.
    for (const auto& c : cases)
        EXPECT_EQ(c.nbytes ? std::to_string(*c.nbytes) : c.nbytes.error(), c.outcome);
}

TEST(NewComponentBlobSpec, ChecksNameSchemaAndMaximum) {
    // Name, schema and maximum are checked in that order; the schema set allows uppercase and '/',
    // unlike carrier names.
    EXPECT_EQ(new_component_blob_spec("B", "s", 0).error(),
              "component blob name \"B\" must begin with an ASCII lowercase letter");
    EXPECT_EQ(new_component_blob_spec("b", "", 0).error(),
              "component blob schema must contain 1 through 128 ASCII characters");
    EXPECT_EQ(new_component_blob_spec("b", "a b", 0).error(),
              "component blob schema \"a b\" contains a character outside [A-Za-z0-9._/-]");
    // One byte over the 17179869184 payload maximum is refused; a maximum of 0 is accepted below.
    EXPECT_EQ(new_component_blob_spec("b", "s", 17179869185ULL).error(),
              "component blob b maximum 17179869185 exceeds forecast payload maximum 17179869184");
    EXPECT_TRUE(new_component_blob_spec("b", "Kz3/Schema_v1.0-x", 0).has_value());
}

TEST(NewForecastContract, RefusesTheFirstBrokenContractRule) {
    const auto scalar = [](std::string name) {
        return *new_scheduler_scalar_spec(std::move(name), SchedulerScalarType::u64);
    };
    const auto blob = [](std::string name, std::uint64_t max) {
        return *new_component_blob_spec(std::move(name), "s", max);
    };
    // Each list is one over its limit (4096 arrays, 4096 scalars, 1024 blobs); the end of the test
    // pops one from each to show the exact limits are accepted together.
    std::vector<ArraySpec> many_arrays;
    for (int i = 0; i < 4097; ++i)
        many_arrays.push_back(array("a" + std::to_string(i)));
    std::vector<SchedulerScalarSpec> many_scalars;
    for (int i = 0; i < 4097; ++i)
        many_scalars.push_back(scalar("s" + std::to_string(i)));
    std::vector<ComponentBlobSpec> many_blobs;
    for (int i = 0; i < 1025; ++i)
        many_blobs.push_back(blob("b" + std::to_string(i), 0));
    // Rule order: profile id, config digest, execution digest, at least one array, counts,
    // duplicates within a category, names reused across categories, then the byte total. The
    // duplicate "v" is found though the two are not adjacent. Reuse is reported at the later
    // category. "permits" adds 8 bytes for array u of shape {2} to a blob maximum of 17179869184 -
    // 7, giving 17179869185, one over.
    const std::vector<Refusal> cases = {
        {"profile empty", outcome(contract_of({array("u")}, {}, {}, "")),
         "forecast profile id must contain 1 through 128 ASCII characters"},
        {"profile char", outcome(contract_of({array("u")}, {}, {}, "a b")),
         "forecast profile id \"a b\" contains a character outside [A-Za-z0-9._/-]"},
        {"config", outcome(new_forecast_contract("p", std::string(64, 'A'), sha256_hex("e"), {array("u")}, {}, {})),
         "forecast config SHA-256 must be exactly 64 lowercase hexadecimal characters"},
        {"execution", outcome(new_forecast_contract("p", sha256_hex("c"), std::string(63, 'a'), {array("u")}, {}, {})),
         "forecast execution identity SHA-256 must be exactly 64 lowercase hexadecimal characters"},
        {"no arrays", outcome(contract_of({})), "forecast contract requires at least one named float32 array carrier"},
        {"4097 arrays", outcome(contract_of(many_arrays)), "forecast contract has 4097 arrays; maximum is 4096"},
        {"4097 scalars", outcome(contract_of({array("u")}, many_scalars)),
         "forecast contract has 4097 scheduler scalars; maximum is 4096"},
        {"1025 blobs", outcome(contract_of({array("u")}, {}, many_blobs)),
         "forecast contract has 1025 component blobs; maximum is 1024"},
        {"duplicate array", outcome(contract_of({array("v"), array("u"), array("v")})),
         "duplicate array carrier contract name \"v\" is refused"},
        {"duplicate scalar", outcome(contract_of({array("u")}, {scalar("s"), scalar("s")})),
         "duplicate scheduler scalar contract name \"s\" is refused"},
        {"duplicate blob", outcome(contract_of({array("u")}, {}, {blob("b", 0), blob("b", 0)})),
         "duplicate component blob contract name \"b\" is refused"},
        {"scalar reuses array", outcome(contract_of({array("u")}, {scalar("u")})),
         "forecast contract name \"u\" is reused across carrier categories (at scheduler scalar)"},
        {"blob reuses scalar", outcome(contract_of({array("u")}, {scalar("s")}, {blob("s", 0)})),
         "forecast contract name \"s\" is reused across carrier categories (at component blob)"},
        {"permits", outcome(contract_of({array("u", {2})}, {}, {blob("b", 17179869184ULL - 7)})),
         "forecast contract permits 17179869185 array/component bytes; maximum is 17179869184"},
    };
    for (const Refusal& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.what;
        EXPECT_EQ(c.result.error(), c.message) << c.what;
    }
    many_arrays.pop_back();
    many_scalars.pop_back();
    many_blobs.pop_back();
    EXPECT_TRUE(contract_of(many_arrays, many_scalars, many_blobs).has_value());
}

TEST(NewForecastContract, SortsByNameBytesSoTheDigestIgnoresGivenOrder) {
    // Byte order puts "t" first, '-' (0x2D) before '3' (0x33), and "u3" before "u3d" as its
    // prefix, so both input orders sort to the same list.
    const auto descending = contract_of({array("u3d"), array("u3"), array("u-x"), array("t")});
    const auto ascending = contract_of({array("t"), array("u-x"), array("u3"), array("u3d")});
    ASSERT_TRUE(descending && ascending);
    std::vector<std::string> names;
    for (const ArraySpec& spec : descending->array_specs)
        names.push_back(spec.name);
    EXPECT_EQ(names, (std::vector<std::string>{"t", "u-x", "u3", "u3d"}));
    EXPECT_TRUE(forecast_contract_eq(*descending, *ascending));
    EXPECT_EQ(forecast_contract_sha256(*descending), forecast_contract_sha256(*ascending));
    // The digest is SHA-256 of the canonical JSON text of the contract.
    EXPECT_EQ(forecast_contract_sha256(*ascending),
              sha256_hex(json_to_canonical_string(forecast_contract_to_json(*ascending))));
    // Changing only the last array's shape from {2} to {3} is enough to break equality.
    const auto other = contract_of({array("t"), array("u-x"), array("u3"), array("u3d", {3})});
    EXPECT_FALSE(forecast_contract_eq(*ascending, *other));
}

TEST(ParseForecastContract, RoundTripsTheDocumentForm) {
    // Profile "Prof/1" uses uppercase and '/', which profile ids allow.
    const auto contract =
        contract_of({array("u", {2, 3})}, {*new_scheduler_scalar_spec("f", SchedulerScalarType::f64_bits)},
                    {*new_component_blob_spec("b", "kz3.b/v1", 9)}, "Prof/1");
    ASSERT_TRUE(contract.has_value());
    const std::string text = json_to_canonical_string(forecast_contract_to_json(*contract));
    // Canonical text sorts keys at every level, lists arrays after sorting, derives bounds 0:1,0:2
    // from shape {2,3}, and spells the f64_bits type as "f64-bits".
    EXPECT_EQ(text,
              "{\"array_specs\":[{\"bounds\":[0,1,0,2],\"meaning\":\"m\",\"name\":\"u\",\"shape\":[2,3],\"stagger\":"
              "\"s\",\"units\":\"u\"}],\"component_blob_specs\":[{\"max_nbytes\":9,\"name\":\"b\",\"schema\":\"kz3.b/"
              "v1\"}],\"config_sha256\":\"" +
                  sha256_hex("c") + "\",\"execution_identity_sha256\":\"" + sha256_hex("e") +
                  "\",\"profile_id\":\"Prof/1\",\"scheduler_scalar_specs\":[{\"name\":\"f\",\"type\":\"f64-bits\"}]}");
    const auto parsed = parse_forecast_contract(*parse_canonical_json(text));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE(forecast_contract_eq(*parsed, *contract));
}

TEST(ParseForecastContract, ReportsTheFirstDocumentFault) {
    // Digests are valid in every case, so faults come only from the parts each case builds.
    const std::string digests =
        ",\"config_sha256\":\"" + sha256_hex("c") + "\",\"execution_identity_sha256\":\"" + sha256_hex("e") + "\"";
    const auto doc = [&](std::string arrays, std::string scalars = "[]", std::string blobs = "[]",
                         std::string profile = "\"p\"") {
        return "{\"array_specs\":" + arrays + ",\"component_blob_specs\":" + blobs + digests +
               ",\"profile_id\":" + profile + ",\"scheduler_scalar_specs\":" + scalars + "}";
    };
    const auto spec = [](std::string bounds, std::string shape, std::string name = "\"u\"") {
        return "[{\"bounds\":" + bounds + ",\"meaning\":\"m\",\"name\":" + name + ",\"shape\":" + shape +
               ",\"stagger\":\"s\",\"units\":\"u\"}]";
    };
    // The whole key set is checked first. Array specs are read before scalars, so a bad array
    // entry wins over bad scalar keys. An unknown scalar type wins over the invalid name "S", and
    // matching is case-sensitive ("U64"). The last case pairs a bad profile_id with a shape
    // mismatch and reports the mismatch, so array rules run before the profile is read. Empty
    // expected texts mark faults reported by the JSON accessors.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"array_specs\":[]}",
         "forecast contract keys are [\"array_specs\"]; expected exactly [\"array_specs\", \"component_blob_specs\", "
         "\"config_sha256\", \"execution_identity_sha256\", \"profile_id\", \"scheduler_scalar_specs\"]"},
        {doc("{}"), "forecast contract.array_specs: expected a JSON array"},
        {doc("[{\"name\":\"u\"}]", "[{\"extra\":1}]"),
         "forecast array contract keys are [\"name\"]; expected exactly [\"bounds\", \"meaning\", \"name\", \"shape\", "
         "\"stagger\", \"units\"]"},
        {doc(spec("[0,1]", "[2]"), "[{\"name\":\"s\"}]"),
         "forecast scalar contract keys are [\"name\"]; expected exactly [\"name\", \"type\"]"},
        {doc(spec("{}", "[2]")), "forecast array contract.bounds: expected a JSON array"},
        {doc(spec("[0,2147483648]", "[2]")), "forecast array bound 2147483648 does not fit i32"},
        {doc(spec("[0,1.5]", "[2]")), ""},
        {doc(spec("[0,1]", "[-2]")), ""},
        {doc(spec("[0,1]", "[2]", "7")), "forecast array contract.name: expected a JSON string"},
        {doc(spec("[0,1]", "[2]"), "[{\"name\":\"s\",\"type\":\"U64\"}]"),
         "forecast scalar contract type \"U64\" is unknown"},
        {doc(spec("[0,1]", "[2]"), "[{\"name\":\"S\",\"type\":\"\"}]"),
         "forecast scalar contract type \"\" is unknown"},
        {doc(spec("[0,1]", "[2]"), "[]", "[{\"max_nbytes\":-1,\"name\":\"b\",\"schema\":\"s\"}]"), ""},
        {doc(spec("[0,1]", "[2]"), "[]", "[]", "5"), "forecast contract.profile_id: expected a JSON string"},
        {doc(spec("[0,1]", "[3]"), "[]", "[]", "5"), "array u axis 0 bounds 0:1 imply 2 values; shape declares 3"},
    };
    for (const auto& [text, message] : cases) {
        const Result<JsonValue> value = parse_canonical_json(text);
        // Every case is well-formed canonical JSON, so any failure comes from contract parsing.
        ASSERT_TRUE(value.has_value()) << text << ": " << value.error();
        const Result<ForecastContract> parsed = parse_forecast_contract(*value);
        ASSERT_FALSE(parsed.has_value()) << text;
        if (message.empty()) {
            // Accessor wording belongs to the JSON module; only the prefix is ours.
            EXPECT_TRUE(parsed.error().starts_with("forecast array bound: ") ||
                        parsed.error().starts_with("forecast array shape: ") ||
                        parsed.error().starts_with("forecast component contract.max_nbytes: "))
                << parsed.error();
            continue;
        }
        EXPECT_EQ(parsed.error(), message) << text;
    }
}

}  // namespace
