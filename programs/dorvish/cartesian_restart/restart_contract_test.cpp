/*
 * Tests derive_restart_contract from inventories built as text with inventory_text and
 * carrier_text. One test reads the derived shapes, bounds, scalar table and blob specs field by
 * field. Another checks the exact refusal for each contract rule, including the byte limits worked
 * through from extents. The last compares canonical contract JSON, contract digests and the output
 * of `dorvish layout` with files from an independent Python generator.
 */
#include "cartesian_restart/restart_contract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "json/json.h"
#include "restart_test_documents.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// A parse failure is recorded as a test failure, and the default inventory is returned so that the
// test still reaches its own diagnosis.
RestartInventory inventory_with_carriers(const std::string& carriers) {
    const Result<RestartInventory> inventory = parse_restart_inventory(inventory_text({{"carriers", carriers}}));
    EXPECT_TRUE(inventory.has_value()) << inventory.error();
    return inventory.value_or(RestartInventory{});
}

TEST(DeriveRestartContract, OneArrayPerCarrierWithWordPairsForBinary64) {
    // One rank-3 "<f4" carrier and two "<f8" carriers, of rank 1 and rank 7, so the word-pair axis
    // is seen at both ranks.
    const RestartInventory inventory = inventory_with_carriers("[" + carrier_text("<f4", "th", "[40,120,120]") + "," +
                                                               carrier_text("<f8", "tv", "[40]") + "," +
                                                               carrier_text("<f8", "tw", "[1,2,1,2,1,2,1]") + "]");
    const Result<ForecastContract> contract = derive_restart_contract(inventory);
    ASSERT_TRUE(contract.has_value()) << contract.error();
    EXPECT_EQ(contract->profile_id, "kz3.cartesian-restart/v1");
    // The config digest is the fixture inventory's identity_sha256, and the execution identity is
    // the digest of the inventory bytes.
    EXPECT_EQ(contract->config_sha256, std::string(64, 'a'));
    EXPECT_EQ(contract->execution_identity_sha256, sha256_hex(inventory.bytes));
    ASSERT_EQ(contract->array_specs.size(), 3u);
    const ArraySpec& th = contract->array_specs[0];
    EXPECT_EQ(th.shape, (std::vector<std::uint64_t>{40, 120, 120}));
    // Bounds are 1..n pairs, one per axis, in axis order.
    EXPECT_EQ(th.bounds, (std::vector<std::int32_t>{1, 40, 1, 120, 1, 120}));
    EXPECT_EQ(th.stagger, "registry allocation");
    EXPECT_EQ(th.meaning, "Cartesian runtime device registry carrier, raw words");
    EXPECT_EQ(th.units, "model-specific");
    const ArraySpec& tv = contract->array_specs[1];
    EXPECT_EQ(tv.shape, (std::vector<std::uint64_t>{40, 2}));
    EXPECT_EQ(tv.bounds, (std::vector<std::int32_t>{1, 40, 1, 2}));
    EXPECT_EQ(tv.stagger, "registry allocation, binary64 as binary32 word pairs");
    // Rank 7 plus the word-pair axis gives 8.
    EXPECT_EQ(contract->array_specs[2].shape.size(), 8u);
    ASSERT_EQ(contract->scheduler_scalar_specs.size(), 8u);
    // Index 5 follows the fixed order of restart_scalar_rows.
    EXPECT_EQ(contract->scheduler_scalar_specs[5].name, "large_step_boundary");
    EXPECT_EQ(contract->scheduler_scalar_specs[5].type, SchedulerScalarType::boolean);
    ASSERT_EQ(contract->component_blob_specs.size(), 2u);
    EXPECT_EQ(contract->component_blob_specs[1].name, "cartesian_restart_scheduler");
    EXPECT_EQ(contract->component_blob_specs[1].schema, "kz3.cartesian-restart-scheduler/v1");
    // The scheduler blob's cap, 1048576 bytes; the build test refuses one byte more.
    EXPECT_EQ(contract->component_blob_specs[1].max_nbytes, 1048576u);
}

TEST(DeriveRestartContract, RefusesWhatTheContractRulesRefuse) {
    const struct {
        std::string carriers;
        std::string message;
    } cases[] = {
        {"[" + carrier_text("<f4", "Th", "[1]") + "]",
         R"(array carrier name "Th" must begin with an ASCII lowercase letter)"},
        {"[" + carrier_text("<f4", "9th", "[1]") + "]",
         R"(array carrier name "9th" must begin with an ASCII lowercase letter)"},
        {"[" + carrier_text("<f4", "th+1", "[1]") + "]",
         R"(array carrier name "th+1" contains a character outside [a-z0-9._-])"},
        {"[" + carrier_text("<f4", std::string(65, 'a'), "[1]") + "]",
         "array carrier name must contain 1 through 64 ASCII characters"},
        {"[" + carrier_text("<f4", "", "[1]") + "]", "array carrier name must contain 1 through 64 ASCII characters"},
        // The i32 bound is checked before any size rule.
        {"[" + carrier_text("<f4", "a", "[2147483648,4294967296]") + "]", "Cartesian extent does not fit i32"},
        {"[" + carrier_text("<f4", "a", "[2147483647,3]") + "]",
         "array a alone has 25769803764 bytes; maximum forecast payload is 17179869184"},
        {"[" + carrier_text("<f4", "mass1_f64", "[1]") + "]",
         R"(forecast contract name "mass1_f64" is reused across carrier categories (at scheduler scalar))"},
        {"[" + carrier_text("<f4", "quiescent_capture", "[1]") + "]",
         R"(forecast contract name "quiescent_capture" is reused across carrier categories (at scheduler scalar))"},
        {"[" + carrier_text("<f8", "cartesian_restart_inventory", "[1]") + "]",
         R"(forecast contract name "cartesian_restart_inventory" is reused across carrier categories (at component blob))"},
        // 2^32 words pass alone but not with the two blob maxima beside them.
        {"[" + carrier_text("<f4", "a", "[65536,65536]") + "]",
         "forecast contract permits 17181966336 array/component bytes; maximum is 17179869184"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.carriers.substr(0, 80));
        const Result<ForecastContract> contract = derive_restart_contract(inventory_with_carriers(c.carriers));
        ASSERT_FALSE(contract.has_value());
        EXPECT_EQ(contract.error(), c.message);
    }
    // The largest i32 extent alone, 8589934588 bytes plus the blob caps, stays within the maximum.
    const RestartInventory widest = inventory_with_carriers("[" + carrier_text("<f4", "a", "[2147483647]") + "]");
    EXPECT_TRUE(derive_restart_contract(widest).has_value());
}

// A generator written from the inventory, contract and layout tables alone agrees with the
// derivation and with `dorvish layout` byte for byte, on inventories mixing both dtypes,
// every rank and names that sort by their bytes.
TEST(DeriveRestartContract, AgreesWithAnIndependentGenerator) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    // The generator writes each case's inventory, contract and layout files into the directory and
    // prints one line per case, with the index and the contract digest.
    const ProgramRun oracle = run_python({CARTESIAN_RESTART_ORACLE, dir.path.string()});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    std::string index, contract_sha256;
    std::size_t case_count = 0;
    while (lines >> index >> contract_sha256) {
        SCOPED_TRACE("case " + index);
        const std::filesystem::path inventory_path = dir / ("inventory-" + index + ".json");
        const Result<RestartInventory> inventory = load_restart_inventory(inventory_path.string());
        ASSERT_TRUE(inventory.has_value()) << inventory.error();
        const Result<ForecastContract> contract = derive_restart_contract(*inventory);
        ASSERT_TRUE(contract.has_value()) << contract.error();
        // Compared as canonical JSON bytes, so any difference in field order or number formatting
        // fails.
        EXPECT_EQ(json_to_canonical_string(forecast_contract_to_json(*contract)),
                  read_file_bytes(dir / ("contract-" + index + ".json")));
        EXPECT_EQ(forecast_contract_sha256(*contract), contract_sha256);
        const ProgramRun layout = run_program(program_path("dorvish"), {"layout", inventory_path.string()});
        EXPECT_EQ(layout.exit_status, 0) << layout.err;
        // `dorvish layout` prints the layout document followed by one line break.
        EXPECT_EQ(layout.out, read_file_bytes(dir / ("layout-" + index + ".json")) + "\n");
        ++case_count;
    }
    // The count makes sure that the generator's output was read to the end rather than being
    // empty.
    EXPECT_EQ(case_count, 16u);
}

}  // namespace
