/*
 * Checks the two pair contract builders and the identity documents behind them. The domain check
 * is run directly and through both builders, for both families, so its message order is pinned
 * once. The sealed contracts are then checked three ways: their carrier inventory and ordering,
 * which fields the family or the operator manifest digest move, and that a rebuild is equal. The
 * last tests pin the configuration and execution identity documents and the array spec bounds
 * rule.
 */
#include "child_post_step/pair_contracts.h"

#include <gtest/gtest.h>

#include "child_post_step/pair_identity_documents.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace child_post_step {
namespace {

// Two distinct 64-character digests, so that changing only the operator manifest digest can be
// observed in the execution identity and contract digests.
const std::string manifest_a(64, 'a');
const std::string manifest_b(64, 'b');

struct PairContracts {
    ForecastContract checkpoint;
    ForecastContract history;
};

// Dereferences both results unchecked, so it is only called with the sealed domain, which the
// first test shows is admitted.
PairContracts contracts_of(PairFamily family, const std::string& operator_sha) {
    const PairDomain domain = sealed_pair_domain(family);
    return {*build_checkpoint_contract(domain, operator_sha), *build_history_contract(domain, operator_sha)};
}

// Looks up a carrier by name. When none matches it records a failure and still returns the first
// carrier, so the calling expectation can run instead of aborting the test.
const ArraySpec& spec_named(const ForecastContract& contract, std::string_view name) {
    for (const ArraySpec& spec : contract.array_specs) {
        if (spec.name == name) return spec;
    }
    ADD_FAILURE() << "no carrier " << name;
    return contract.array_specs.front();
}

// The cases are chosen so each violates the earliest rule it breaks: 75x0x301 has both a zero
// extent and an oversize axis and must report the zero extent. 75x300x301 and 76x300x300 exceed
// the sealed size, and 74x300x300 and 75x299x300 are merely smaller.
TEST(CheckPairDomain, RefusesTheFirstBrokenRule) {
    const struct {
        PairDomain domain;
        // An empty message stands for success, which is why the comparisons below map a value
        // result to "".
        std::string_view message;  // empty: admitted
    } cases[] = {
        {{75, 300, 300}, ""},
        {{0, 300, 300}, "child post-step domain contains a zero extent"},
        {{75, 0, 301}, "child post-step domain contains a zero extent"},
        {{75, 300, 301}, "child post-step domain exceeds the sealed 75x300x300 child"},
        {{76, 300, 300}, "child post-step domain exceeds the sealed 75x300x300 child"},
        {{74, 300, 300}, "admitted child post-step profile requires 75x300x300"},
        {{75, 299, 300}, "admitted child post-step profile requires 75x300x300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.domain.nz) + "x" + std::to_string(c.domain.ny) + "x" +
                     std::to_string(c.domain.nx));
        const Result<void> checked = check_pair_domain(c.domain);
        EXPECT_EQ(checked ? "" : checked.error(), c.message);
        // Both builders run the domain check first and pass its message on.
        for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
            // The case domain is copied and only its family is changed, so both families face
            // identical extents and must give the same message.
            PairDomain domain = c.domain;
            domain.family = family;
            const Result<ForecastContract> checkpoint = build_checkpoint_contract(domain, manifest_a);
            const Result<ForecastContract> history = build_history_contract(domain, manifest_a);
            EXPECT_EQ(checkpoint ? "" : checkpoint.error(), c.message);
            EXPECT_EQ(history ? "" : history.error(), c.message);
        }
    }
}

TEST(PairContracts, CarryTheSealedInventoryInNameOrder) {
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        SCOPED_TRACE(static_cast<int>(family));
        const PairContracts pair = contracts_of(family, manifest_a);
        EXPECT_EQ(pair.checkpoint.array_specs.size(), 37u);
        EXPECT_EQ(pair.history.array_specs.size(), 13u);
        // Expected float32 byte totals of all carriers in each contract, the same in both
        // families.
        EXPECT_EQ(*total_array_nbytes(pair.checkpoint.array_specs, child_carrier_bytes), 976696992u);
        EXPECT_EQ(*total_array_nbytes(pair.history.array_specs, child_carrier_bytes), 461340000u);
        const auto names_of = [](const ForecastContract& contract) {
            std::vector<std::string_view> names;
            for (const ArraySpec& spec : contract.array_specs)
                names.push_back(spec.name);
            return names;
        };
        const std::span<const std::string_view> checkpoint_names = child_checkpoint_carriers();
        const std::span<const std::string_view> history_names = child_history_carriers();
        EXPECT_EQ(names_of(pair.checkpoint),
                  std::vector<std::string_view>(checkpoint_names.begin(), checkpoint_names.end()));
        EXPECT_EQ(names_of(pair.history), std::vector<std::string_view>(history_names.begin(), history_names.end()));
        // A two-axis carrier of shape 77x306 is bounded 1..77 and 1..306. Bounds hold a lower and
        // upper pair per axis, in shape order.
        EXPECT_EQ(spec_named(pair.checkpoint, "radbce").bounds, (std::vector<std::int32_t>{1, 77, 1, 306}));
        // A four-axis carrier of shape 6x75x300x300, which at 4 bytes per value is 4*6*75*300*300
        // = 162000000 bytes.
        EXPECT_EQ(spec_named(pair.checkpoint, "q3d").bounds, (std::vector<std::int32_t>{1, 6, 1, 75, 1, 300, 1, 300}));
        EXPECT_EQ(pair.checkpoint.scheduler_scalar_specs.size(), 17u);
        // The manifest comes first and the identity second in contract order.
        const std::vector<ComponentBlobSpec>& blobs = pair.checkpoint.component_blob_specs;
        // The idealized family carries one blob more than the real one, its source authority.
        ASSERT_EQ(blobs.size(), family == PairFamily::idealized ? 4u : 3u);
        EXPECT_EQ(blobs[0].name, "kz3_child_operator_manifest");
        EXPECT_EQ(blobs[1].name, "kz3_child_post_step_identity");
        EXPECT_EQ(blobs[1].schema, pair_family_info(family).identity_schema);
        for (const ComponentBlobSpec& blob : blobs)
            EXPECT_EQ(blob.max_nbytes, 131072u);
        // The history contract carries as many blobs as the checkpoint.
        EXPECT_EQ(pair.history.component_blob_specs.size(), blobs.size());
    }
}

// What tells the families and the operator manifests apart, and what does not.
TEST(PairContracts, DifferByFamilyOnlyInProfileIdentitiesAndBlobs) {
    const PairContracts real = contracts_of(PairFamily::real, manifest_a);
    const PairContracts idealized = contracts_of(PairFamily::idealized, manifest_a);
    const PairContracts real_b = contracts_of(PairFamily::real, manifest_b);
    // Checkpoint is compared with checkpoint and history with history, one pair per contract kind
    // across the two families.
    for (const auto& [a, b] :
         {std::pair{&real.checkpoint, &idealized.checkpoint}, {&real.history, &idealized.history}}) {
        const JsonValue a_json = forecast_contract_to_json(*a);
        const JsonValue b_json = forecast_contract_to_json(*b);
        // The carrier and scalar lists compare equal as canonical JSON text, so the families share
        // them byte for byte.
        for (const std::string_view key : {"array_specs", "scheduler_scalar_specs"}) {
            EXPECT_EQ(json_to_canonical_string(**json_require_key(a_json, key)),
                      json_to_canonical_string(**json_require_key(b_json, key)));
        }
        // The family shows only in the profile and the two identity digests.
        EXPECT_NE(a->profile_id, b->profile_id);
        EXPECT_NE(a->config_sha256, b->config_sha256);
        EXPECT_NE(a->execution_identity_sha256, b->execution_identity_sha256);
    }
    // One family and one manifest: both contracts carry the same two digests.
    EXPECT_EQ(real.checkpoint.config_sha256, real.history.config_sha256);
    EXPECT_EQ(real.checkpoint.execution_identity_sha256, real.history.execution_identity_sha256);
    // Another manifest moves the execution identity and so both contract digests, never the configuration.
    EXPECT_EQ(real_b.checkpoint.config_sha256, real.checkpoint.config_sha256);
    EXPECT_NE(real_b.checkpoint.execution_identity_sha256, real.checkpoint.execution_identity_sha256);
    // A changed execution identity must also change the digest of the whole contract, for both
    // kinds.
    EXPECT_NE(forecast_contract_sha256(real_b.checkpoint), forecast_contract_sha256(real.checkpoint));
    EXPECT_NE(forecast_contract_sha256(real_b.history), forecast_contract_sha256(real.history));
    // Pure functions: a rebuild is the same contract.
    EXPECT_TRUE(forecast_contract_eq(contracts_of(PairFamily::real, manifest_a).checkpoint, real.checkpoint));
}

// Real and idealized configurations differ in member count (14 vs 16) and in the type of
// "terrain": a boolean for real, a text for idealized.
TEST(PairIdentityDocuments, KeepEachFamilysKeysAndTypes) {
    const JsonValue real = pair_configuration_json(sealed_pair_domain(PairFamily::real));
    const JsonValue idealized = pair_configuration_json(sealed_pair_domain(PairFamily::idealized));
    EXPECT_EQ(real.members.size(), 14u);
    EXPECT_EQ(idealized.members.size(), 16u);
    EXPECT_EQ((**json_require_key(real, "terrain")).kind, JsonKind::boolean);
    EXPECT_EQ((**json_require_key(idealized, "terrain")).text, "flat-zero-terrain");
    EXPECT_EQ(json_to_canonical_string(**json_require_key(real, "domain_shape_zyx")), "[75,300,300]");
    EXPECT_EQ(json_to_canonical_string(**json_require_key(real, "lateral_boundaries")), "[2,2,2,2]");
    // Keys only the idealized configuration has must be absent from the real one, and the next
    // loop checks the reverse.
    for (const std::string_view key : {"dz_m_f64_bits", "iinit", "irst", "isnd", "vertical_grid"}) {
        EXPECT_FALSE(json_require_key(real, key).has_value()) << key;
    }
    for (const std::string_view key : {"grid_sha256", "imove", "stretch_schema"}) {
        EXPECT_FALSE(json_require_key(idealized, key).has_value()) << key;
    }
    // The idealized identity names the authority's schema, so another authority document
    // cannot move it; the operator manifest digest is copied as given.
    EXPECT_EQ(json_to_canonical_string(pair_execution_identity_json(PairFamily::idealized, manifest_a)),
              "{\"idealized_source_schema\":\"kz3.idealized-isnd7-iinit1-source-authority/v1\","
              "\"operator_manifest_sha256\":\"" +
                  manifest_a + "\",\"schema\":\"kz3.idealized-isnd7-iinit1-execution-identity/v1\"}");
    // The configuration digest is the SHA-256 hex of the configuration's canonical text, so any
    // member change moves it.
    EXPECT_EQ(pair_config_sha256(sealed_pair_domain(PairFamily::real)), sha256_hex(json_to_canonical_string(real)));
}

// 2147483648 is 2^31, one past the largest int32, so that extent cannot be written as an upper
// bound. The name rule is checked after construction and reported with the quoted name.
TEST(NewChildArraySpec, BoundsEveryAxisFromOneAndRefusesExtentsBeyondI32) {
    const Result<ArraySpec> spec = new_child_array_spec("zf", "height", "m", "z face", {76, 300, 300});
    ASSERT_TRUE(spec.has_value()) << spec.error();
    EXPECT_EQ(spec->bounds, (std::vector<std::int32_t>{1, 76, 1, 300, 1, 300}));
    const Result<ArraySpec> wide = new_child_array_spec("zf", "height", "m", "z face", {2147483648ULL});
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error(), "child carrier extent exceeds i32 bounds");
    const Result<ArraySpec> unnamed = new_child_array_spec("Zf", "height", "m", "z face", {1});
    ASSERT_FALSE(unnamed.has_value());
    EXPECT_EQ(unnamed.error(), "array carrier name \"Zf\" must begin with an ASCII lowercase letter");
}

}  // namespace
}  // namespace child_post_step
