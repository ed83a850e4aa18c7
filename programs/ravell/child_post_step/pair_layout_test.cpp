// The pair contracts, layouts and the accepted authority text against a generator written
// from the tables alone; the sealed figures are checked on our own layouts.
#include "child_post_step/pair_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_contracts.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// Digests of fixed strings, so the Python oracle and the C++ code receive identical arguments on
// every run.
const std::string operator_sha = sha256_hex("operator manifest");
const std::string authority_sha = sha256_hex("authority document");

struct OracleText {
    std::string sha256;
    std::string text;
};

// Runs the oracle with the contract script, the pins table and both digests. Each output line
// reads as a name, a digest and then the rest of the line as text. A repeated name keeps its last
// line. A nonzero exit fails the test but parsing still goes ahead.
std::map<std::string, OracleText> run_oracle() {
    const ProgramRun oracle = run_python({PAIR_CONTRACT_ORACLE, DEPLOYMENT_PINS_TABLE, operator_sha, authority_sha});
    EXPECT_EQ(oracle.exit_status, 0) << oracle.err;
    std::map<std::string, OracleText> texts;
    std::istringstream lines(oracle.out);
    std::string name, sha256, text;
    // Reading stops at the first line that lacks a name, a digest or text, so anything after a
    // malformed line is dropped.
    while (lines >> name >> sha256 && std::getline(lines >> std::ws, text))
        texts[name] = {sha256, text};
    return texts;
}

TEST(PairContractOracle, AgreesOnContractsLayoutsAndTheAuthorityText) {
    NIMBREL_REQUIRE_PYTHON();
    const std::map<std::string, OracleText> oracle = run_oracle();
    // Seven entries: two contracts for each of two families, two layouts and the authority text.
    ASSERT_EQ(oracle.size(), 7u);
    // Both the canonical contract text and the contract digest are compared, so a change in either
    // one shows up separately.
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        const std::string word = family == PairFamily::real ? "real" : "idealized";
        const PairDomain domain = sealed_pair_domain(family);
        const Result<ForecastContract> checkpoint = build_checkpoint_contract(domain, operator_sha);
        const Result<ForecastContract> history = build_history_contract(domain, operator_sha);
        ASSERT_TRUE(checkpoint && history);
        EXPECT_EQ(json_to_canonical_string(forecast_contract_to_json(*checkpoint)),
                  oracle.at(word + "-checkpoint").text);
        EXPECT_EQ(forecast_contract_sha256(*checkpoint), oracle.at(word + "-checkpoint").sha256);
        EXPECT_EQ(json_to_canonical_string(forecast_contract_to_json(*history)), oracle.at(word + "-history").text);
        EXPECT_EQ(forecast_contract_sha256(*history), oracle.at(word + "-history").sha256);
    }
    EXPECT_EQ(*real_pair_layout_json(operator_sha), oracle.at("real-layout").text);
    EXPECT_EQ(*idealized_pair_layout_json(operator_sha, authority_sha), oracle.at("idealized-layout").text);
    EXPECT_EQ(idealized_source_authority_text(), oracle.at("authority").text);
}

// Offsets of a few carriers of the sealed domain, read back from the printed layout.
TEST(PairLayout, PlacesTheSealedCarriersAtTheirOffsets) {
    const JsonValue layout = *parse_canonical_json(*real_pair_layout_json(operator_sha));
    // The offsets chain within each contract. For example, component.effc sits at 27360000, which
    // is closure.tkea's size, so closure.tkea comes first.
    const struct {
        std::string_view contract, carrier;
        std::uint64_t nbytes, offset_nbytes;
    } cases[] = {
        {"checkpoint", "closure.tkea", 27360000, 0}, {"checkpoint", "component.effc", 27000000, 27360000},
        {"checkpoint", "q3d", 162000000, 353880000}, {"checkpoint", "radbce", 94248, 677880000},
        {"checkpoint", "wa", 27360000, 949336992},   {"history", "terrain_msl", 360000, 297720000},
        {"history", "zf", 27360000, 433980000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carrier);
        const JsonValue& contract = **json_require_key(layout, c.contract);
        // The loop does not break on a match, so every carrier with the case's name is checked.
        // found only proves that at least one exists.
        bool found = false;
        for (const JsonValue& carrier : (**json_require_key(contract, "carriers")).elements) {
            if ((**json_require_key(carrier, "name")).text != c.carrier) continue;
            found = true;
            EXPECT_EQ(*require_u64_field(carrier, "nbytes", "carrier"), c.nbytes);
            EXPECT_EQ(*require_u64_field(carrier, "offset_nbytes", "carrier"), c.offset_nbytes);
        }
        EXPECT_TRUE(found);
    }
    // 976696992 = wa's offset 949336992 + 27360000, so wa is the last checkpoint carrier and the
    // total matches the sealed figure.
    EXPECT_EQ(*require_u64_field(**json_require_key(layout, "checkpoint"), "nbytes", "checkpoint"), 976696992u);
    EXPECT_EQ(*require_u64_field(**json_require_key(layout, "history"), "carrier_count", "history"), 13u);
}

// Another operator manifest moves its own member and both contract digests; another
// authority document moves only its own member.
TEST(PairLayout, ChangesOnlyWhatEachDigestBinds) {
    // Maps every top-level member to its canonical text, and adds one pseudo-key per contract for
    // its contract_sha256. This lets a changed contract digest be named apart from the rest of
    // that contract's layout.
    const auto members_of = [](const std::string& text) {
        std::map<std::string, std::string> members;
        const JsonValue layout = *parse_canonical_json(text);
        for (const JsonMember& member : layout.members)
            members[member.key] = json_to_canonical_string(member.value);
        for (const std::string_view contract : {"checkpoint", "history"}) {
            const JsonValue& value = **json_require_key(layout, contract);
            members[std::string(contract) + ".contract_sha256"] = (**json_require_key(value, "contract_sha256")).text;
        }
        return members;
    };
    // Walks a's keys in the map's sorted order, so the expected lists below are written sorted. If
    // a key is missing from b, at throws.
    const auto changed_keys = [&](const std::string& a, const std::string& b) {
        std::vector<std::string> keys;
        const auto ma = members_of(a);
        const auto mb = members_of(b);
        for (const auto& [key, value] : ma) {
            if (mb.at(key) != value) keys.push_back(key);
        }
        return keys;
    };
    const std::string other_operator = sha256_hex("another operator manifest");
    // An operator digest enters both contracts, so it moves each contract layout, each contract
    // digest and its own member, but never the claim limit, model, schema or pins.
    const std::vector<std::string> by_operator = {"checkpoint", "checkpoint.contract_sha256", "history",
                                                  "history.contract_sha256", "operator_manifest_sha256"};
    EXPECT_EQ(changed_keys(*real_pair_layout_json(operator_sha), *real_pair_layout_json(other_operator)), by_operator);
    EXPECT_EQ(changed_keys(*idealized_pair_layout_json(operator_sha, authority_sha),
                           *idealized_pair_layout_json(other_operator, authority_sha)),
              by_operator);
    // The authority digest is in neither contract, so only its own member may change.
    EXPECT_EQ(changed_keys(*idealized_pair_layout_json(operator_sha, authority_sha),
                           *idealized_pair_layout_json(operator_sha, sha256_hex("another authority"))),
              std::vector<std::string>{"idealized_source_authority_sha256"});
}

// The byte total and the layout share the per-carrier checks; each names its own total.
TEST(CarrierByteCounts, RefuseEachOverflowByName) {
    // The history contract of the real family. Its first two specs are reshaped, and the first
    // spec's name, closure.tkea, appears in the shape message.
    ForecastContract contract = *build_history_contract(sealed_pair_domain(PairFamily::real), operator_sha);
    const struct {
        std::vector<std::uint64_t> first_shape;
        std::vector<std::uint64_t> second_shape;
        std::string_view total_message, layout_message;
    } cases[] = {
        {{1ULL << 32, 1ULL << 32}, {1}, "child carrier closure.tkea shape overflows",
         "child carrier closure.tkea shape overflows"},
        {{1ULL << 62}, {1}, "child carrier byte count overflows", "child carrier byte count overflows"},
        {{1ULL << 61}, {1ULL << 61}, "child contract byte count overflows", "child layout byte count overflows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total_message);
        contract.array_specs[0].shape = c.first_shape;
        contract.array_specs[1].shape = c.second_shape;
        const Result<std::uint64_t> total = contract_array_nbytes(contract);
        const Result<JsonValue> layout = contract_layout_json(contract);
        // Both paths must refuse each case before its messages are compared.
        ASSERT_FALSE(total.has_value() || layout.has_value());
        EXPECT_EQ(total.error(), c.total_message);
        EXPECT_EQ(layout.error(), c.layout_message);
    }
}

}  // namespace
}  // namespace child_post_step
