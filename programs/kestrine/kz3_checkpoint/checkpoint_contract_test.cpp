/*
 * Exercises the contract builder and arena_byte_total. The tests cover the production inventory
 * and digest, per-profile carrier counts and byte totals, crop-dependent shapes at a 1x1 crop, and
 * agreement with an independent Python generator. A last group covers the overflow messages of the
 * byte total.
 */
#include "kz3_checkpoint/checkpoint_contract.h"

#include <gtest/gtest.h>

#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

const std::string manifest_sha = sha256_hex(std::string("operator manifest"));

// Makes a full 300x300 crop at origin 0,0 under the bounded admission, so tests can vary the
// profile and, where given, the crop extents.
CaptureSelection with_profile(CheckpointProfile profile, std::uint64_t ny = 300, std::uint64_t nx = 300) {
    return {0, 0, ny, nx, profile, CaptureAdmission::bounded_corrected_real_proof};
}

// Searches the contract's array specs by name in a linear scan.
const ArraySpec& spec_named(const ForecastContract& contract, std::string_view name) {
    for (const ArraySpec& spec : contract.array_specs) {
        if (spec.name == name) return spec;
    }
    // Records the miss as a test failure and returns the first spec, so the caller can keep
    // running and report any further mismatches.
    ADD_FAILURE() << "no carrier " << name;
    return contract.array_specs.front();
}

TEST(BuildCheckpointContract, ProductionInventory) {
    const Result<ForecastContract> contract = build_checkpoint_contract(production_selection(), manifest_sha);
    ASSERT_TRUE(contract.has_value()) << contract.error();
    ASSERT_EQ(contract->array_specs.size(), 37u);
    // The builder sorts carriers by name, so byte order puts "closure.tkea" first and "wa" last.
    EXPECT_EQ(contract->array_specs.front().name, "closure.tkea");
    EXPECT_EQ(contract->array_specs.back().name, "wa");
    EXPECT_EQ(contract->profile_id, "kz3-real-100m-forecast/v1");
    const ArraySpec& ua = spec_named(*contract, "ua");
    // ua has one more point in x than the 300-wide crop, and its bounds are 1-based extent pairs
    // in the same dimension order.
    EXPECT_EQ(ua.shape, (std::vector<std::uint64_t>{75, 300, 301}));
    EXPECT_EQ(ua.bounds, (std::vector<std::int32_t>{1, 75, 1, 300, 1, 301}));
    EXPECT_EQ(spec_named(*contract, "qa").shape, (std::vector<std::uint64_t>{6, 75, 300, 300}));
    EXPECT_EQ(spec_named(*contract, "qa").meaning, "packed six-species A carrier");
    EXPECT_EQ(spec_named(*contract, "radbcw").shape, (std::vector<std::uint64_t>{77, 306}));
    EXPECT_EQ(spec_named(*contract, "component.mp_sr").shape, (std::vector<std::uint64_t>{300, 300}));
    EXPECT_EQ(spec_named(*contract, "held.qpten").meaning, "WSM6 recaptured held tendency");
    EXPECT_EQ(*arena_byte_total(contract->array_specs), 976696992u);
    ASSERT_EQ(contract->scheduler_scalar_specs.size(), 16u);
    EXPECT_EQ(contract->component_blob_specs.size(), 3u);
    // A second build from the same inputs must give the same contract digest, because the contract
    // depends only on the selection and the manifest digest.
    EXPECT_EQ(forecast_contract_sha256(*build_checkpoint_contract(production_selection(), manifest_sha)),
              forecast_contract_sha256(*contract));
}

TEST(BuildCheckpointContract, ProfilesDifferOnlyWhereTheTableSays) {
    // Indexed by the profile's integer value and compared with arena_byte_total for the default
    // 300x300 crop.
    const std::uint64_t totals[] = {976696992, 1246696992, 1084696992, 1138696992, 1300696992};
    const ForecastContract base = *build_checkpoint_contract(with_profile(CheckpointProfile::wsm6), manifest_sha);
    for (std::size_t p = 0; p < 5; ++p) {
        SCOPED_TRACE(p);
        const Result<ForecastContract> contract =
            build_checkpoint_contract(with_profile(static_cast<CheckpointProfile>(p)), manifest_sha);
        ASSERT_TRUE(contract.has_value()) << contract.error();
        EXPECT_EQ(*arena_byte_total(contract->array_specs), totals[p]);
        // Profile values 1 and 4 declare two more carriers than the other profiles.
        EXPECT_EQ(contract->array_specs.size(), p == 1 || p == 4 ? 39u : 37u);
        // The execution identity does not depend on the profile.
        EXPECT_EQ(contract->execution_identity_sha256, base.execution_identity_sha256);
        // Only p == 0 reproduces base's configuration digest, since base is built with the wsm6
        // profile and an otherwise identical selection.
        EXPECT_EQ(contract->config_sha256 == base.config_sha256, p == 0);
    }
    const ForecastContract aerosol =
        *build_checkpoint_contract(with_profile(CheckpointProfile::thompson_aerosol), manifest_sha);
    const ArraySpec& nifa = spec_named(aerosol, "component.nifa2d");
    EXPECT_EQ(nifa.meaning, "Thompson aerosol-aware persistent volume carrier");
    EXPECT_EQ(nifa.units, "m");
    EXPECT_EQ(nifa.shape, (std::vector<std::uint64_t>{75, 300, 300}));
    EXPECT_EQ(spec_named(aerosol, "q3d").units, "kg kg-1 (rows 1-6), kg-1 (rows 7-10)");
    // A different manifest digest changes the execution digest and therefore the contract digest,
    // even for the same selection.
    EXPECT_NE(forecast_contract_sha256(*build_checkpoint_contract(production_selection(), std::string(64, 'b'))),
              forecast_contract_sha256(*build_checkpoint_contract(production_selection(), manifest_sha)));
}

// A 1x1 crop at the last in-domain point still gives staggered carriers their extra point: u3d
// gains one in x, v3d one in y and w3d one in z.
TEST(BuildCheckpointContract, SmallestCropShapes) {
    const ForecastContract contract = *build_checkpoint_contract(
        {299, 299, 1, 1, CheckpointProfile::wdm6, CaptureAdmission::bounded_corrected_real_proof}, manifest_sha);
    const std::pair<std::string_view, std::vector<std::uint64_t>> shapes[] = {
        {"pp3d", {75, 1, 1}},   {"u3d", {75, 1, 2}},         {"v3d", {75, 2, 1}}, {"w3d", {76, 1, 1}},
        {"q3d", {9, 75, 1, 1}}, {"component.mp_sr", {1, 1}}, {"radbce", {77, 7}}, {"radbcn", {77, 7}},
    };
    for (const auto& [name, shape] : shapes)
        EXPECT_EQ(spec_named(contract, name).shape, shape) << name;
    // Origin y = 1 with a 300-row crop reaches row 301, beyond the 300x300 source domain, so the
    // domain check refuses it before any carrier is built.
    EXPECT_EQ(build_checkpoint_contract(
                  {1, 0, 300, 300, CheckpointProfile::wsm6, CaptureAdmission::production_full_domain}, manifest_sha)
                  .error(),
              "KZ3 checkpoint crop is empty, overflows, or exceeds the sealed 300x300 source domain");
}

// The oracle script receives the pins table, the manifest digest and the six selection fields as
// integers. It must print the canonical contract JSON, then the contract digest, each followed by
// a newline.
TEST(BuildCheckpointContract, AgreesWithTheIndependentPythonGenerator) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    write_file_bytes(dir / "pins.json", authority_pins_table());
    const CaptureSelection selections[] = {
        production_selection(),
        with_profile(CheckpointProfile::morrison),
        with_profile(CheckpointProfile::thompson, 12, 7),
        with_profile(CheckpointProfile::wdm6),
        {299, 298, 1, 2, CheckpointProfile::thompson_aerosol, CaptureAdmission::bounded_corrected_real_proof},
    };
    for (const CaptureSelection& s : selections) {
        const ForecastContract contract = *build_checkpoint_contract(s, manifest_sha);
        const ProgramRun run =
            run_python({source_path("programs/kestrine/kz3_checkpoint/independent_contract_oracle.py").string(),
                        (dir / "pins.json").string(), manifest_sha, std::to_string(s.crop_origin_y),
                        std::to_string(s.crop_origin_x), std::to_string(s.crop_ny), std::to_string(s.crop_nx),
                        std::to_string(static_cast<int>(s.profile)), std::to_string(static_cast<int>(s.admission))});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, json_to_canonical_string(forecast_contract_to_json(contract)) + "\n" +
                               forecast_contract_sha256(contract) + "\n")
            << "profile " << static_cast<int>(s.profile);
    }
}

// Feeds arena_byte_total specs whose element or byte counts cannot be represented, checking which
// overflow message each one produces.
TEST(ArenaByteTotal, RefusesOverflowingInventories) {
    const auto spec = [](std::string name, std::vector<std::uint64_t> shape) {
        ArraySpec s;
        s.name = std::move(name);
        s.shape = std::move(shape);
        return s;
    };
    constexpr std::uint64_t big = std::uint64_t{1} << 40;
    struct Case {
        std::vector<ArraySpec> specs;
        std::string message;
    };
    // {2^40,2^40} overflows the element product. A single 2^62-element carrier overflows at four
    // bytes per element, the size the scalar case shows. Two carriers of 2^62-1 elements each fit
    // alone at 2^64-4 bytes, but their sum overflows.
    const Case cases[] = {
        {{spec("a", {big, big})}, "KZ3 carrier a shape overflows"},
        {{spec("a", {std::uint64_t{1} << 62})}, "KZ3 carrier byte count overflows"},
        {{spec("a", {(std::uint64_t{1} << 62) - 1}), spec("b", {(std::uint64_t{1} << 62) - 1})},
         "KZ3 arena byte total overflows"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arena_byte_total(c.specs).error(), c.message);
    EXPECT_EQ(*arena_byte_total({}), 0u);
    // A spec with an empty shape counts as one element of four bytes.
    EXPECT_EQ(*arena_byte_total(std::vector<ArraySpec>{spec("scalar", {})}), 4u);
}

}  // namespace
