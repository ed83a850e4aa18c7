/*
 * Checks the layout document against hand-worked numbers: key order, carrier entries with their
 * offsets, the arena total and the digests. It also checks that one inventory byte changes only
 * the two digests, that a refused inventory yields no layout, and where carrier byte counts
 * overflow. layout_of requires the text to reserialize to itself, so every test also confirms the
 * output is already canonical.
 */
#include "cartesian_restart/restart_layout.h"

#include <gtest/gtest.h>

#include "cartesian_restart/restart_contract.h"
#include "json/json_access.h"
#include "restart_test_documents.h"
#include "sha256/sha256.h"

namespace {

JsonValue layout_of(const std::string& inventory_bytes) {
    const Result<RestartInventory> inventory = parse_restart_inventory(inventory_bytes);
    EXPECT_TRUE(inventory.has_value()) << inventory.error();
    const Result<std::string> text = restart_layout_json(*inventory);
    EXPECT_TRUE(text.has_value()) << text.error();
    // Round trip: the text must parse as canonical JSON and serialize back to exactly the same
    // bytes.
    const Result<JsonValue> layout = parse_canonical_json(*text);
    EXPECT_TRUE(layout.has_value());
    EXPECT_EQ(json_to_canonical_string(*layout), *text);
    return *layout;
}

// Returns either the member's canonical text or the lookup's error text, so a missing key appears
// as a mismatch message in the expectation.
std::string member_text(const JsonValue& object, std::string_view key) {
    const Result<const JsonValue*> member = json_require_key(object, key);
    return member ? json_to_canonical_string(**member) : member.error();
}

TEST(RestartLayout, TheTwoCarrierExample) {
    const std::string inventory_bytes = inventory_text();
    const JsonValue layout = layout_of(inventory_bytes);
    std::vector<std::string> keys;
    for (const JsonMember& member : layout.members)
        keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"capture_phase", "carrier_abi", "carrier_count", "carriers",
                                              "claim_limit", "contract_sha256", "identity_sha256", "inventory_sha256",
                                              "lane", "model", "order", "payload_nbytes", "profile_id", "restore_phase",
                                              "schema", "source_identity_sha256"}));
    // a is <f4 with shape [2,3]: 6 elements of 4 bytes, so 24 bytes at offset 0. b is <f8 with
    // shape [4]: 4 × 8 = 32 bytes at offset 24.
    EXPECT_EQ(member_text(layout, "carriers"),
              R"([{"dtype":"<f4","name":"a","nbytes":24,"offset_nbytes":0,"shape":[2,3]},)"
              R"({"dtype":"<f8","name":"b","nbytes":32,"offset_nbytes":24,"shape":[4]}])");
    // 24 + 32 = 56, the running offset after the last carrier.
    EXPECT_EQ(member_text(layout, "payload_nbytes"), "56");
    EXPECT_EQ(member_text(layout, "carrier_count"), "2");
    EXPECT_EQ(member_text(layout, "inventory_sha256"), "\"" + sha256_hex(inventory_bytes) + "\"");
    const RestartInventory inventory = *parse_restart_inventory(inventory_bytes);
    EXPECT_EQ(member_text(layout, "contract_sha256"),
              "\"" + forecast_contract_sha256(*derive_restart_contract(inventory)) + "\"");
    EXPECT_EQ(member_text(layout, "identity_sha256"), "\"" + std::string(64, 'a') + "\"");
    EXPECT_EQ(member_text(layout, "source_identity_sha256"), "\"" + std::string(64, 'b') + "\"");
    // Pins the claim text's length, so any edit to it fails here as well as in every document that
    // repeats it.
    EXPECT_EQ(restart_claim_limit.size(), 404u);
    EXPECT_EQ(member_text(layout, "claim_limit"), "\"" + std::string(restart_claim_limit) + "\"");

    // A one-carrier inventory: shape [1] of <f4 is 4 bytes, which is the whole payload.
    const JsonValue single = layout_of(inventory_text({{"carriers", "[" + carrier_text("<f4", "a", "[1]") + "]"}}));
    EXPECT_EQ(member_text(single, "carriers"),
              R"([{"dtype":"<f4","name":"a","nbytes":4,"offset_nbytes":0,"shape":[1]}])");
    EXPECT_EQ(member_text(single, "payload_nbytes"), "4");
}

// The inventory's digest is the contract's execution identity: any byte of it, even one
// no carrier depends on, changes both digests and nothing else.
TEST(RestartLayout, OneChangedInventoryByteMovesOnlyTheTwoDigests) {
    const JsonValue before = layout_of(inventory_text());
    // Only the last hex digit of the first spacing value differs, and no carrier depends on it.
    const JsonValue after = layout_of(
        inventory_text({{"grid_spacing_m_f64_bits", R"(["4059000000000001","406f400000000000","406f400000000000"])"}}));
    // Members are compared by index, which relies on both layouts having the same keys in the same
    // order.
    for (std::size_t i = 0; i < before.members.size(); ++i) {
        const std::string& key = before.members[i].key;
        SCOPED_TRACE(key);
        const bool is_digest = key == "inventory_sha256" || key == "contract_sha256";
        EXPECT_EQ(json_to_canonical_string(before.members[i].value) != json_to_canonical_string(after.members[i].value),
                  is_digest);
    }
}

TEST(RestartLayout, AnInventoryTheContractRefusesHasNoLayout) {
    const RestartInventory inventory =
        *parse_restart_inventory(inventory_text({{"carriers", "[" + carrier_text("<f4", "Th", "[1]") + "]"}}));
    const Result<std::string> layout = restart_layout_json(inventory);
    ASSERT_FALSE(layout.has_value());
    EXPECT_EQ(layout.error(), R"(array carrier name "Th" must begin with an ASCII lowercase letter)");
}

// The contract's limits keep real carriers far from these; a spec made by hand reaches them.
TEST(RestartCarrierNbytes, RefusesProductsThatOverflow) {
    // The first two cases show four bytes per element: 6 × 4 = 24, and 2^59 × 4 = 2^61. 2^60
    // elements is refused as a byte count. 2^32 × 2^32 = 2^64 already overflows the element count.
    const struct {
        std::vector<std::uint64_t> shape;
        std::string outcome;
    } cases[] = {
        {{2, 3}, "24"},
        {{std::uint64_t{1} << 59, 1}, std::to_string(std::uint64_t{1} << 61)},
        {{std::uint64_t{1} << 60}, "Cartesian carrier byte count overflows"},
        {{std::uint64_t{1} << 32, std::uint64_t{1} << 32}, "Cartesian carrier q shape overflows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        ArraySpec spec;
        spec.name = "q";
        spec.shape = c.shape;
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec, cartesian_carrier_bytes);
        EXPECT_EQ(nbytes ? std::to_string(*nbytes) : nbytes.error(), c.outcome);
    }
}

}  // namespace
