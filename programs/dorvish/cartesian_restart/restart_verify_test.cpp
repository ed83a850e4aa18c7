/*
 * Exercises verify_restart_artifact and find_restart_blob against a restart made by the real
 * builder and against files sealed by a writer that goes straight to the library publisher.
 * built_restart yields a small restart and its three recorded pins. ForeignWriter republishes that
 * restart's words, scalars and blobs under any contract and kind. changed_contract supplies such
 * contracts by altering one field of the derived contract and revalidating it. The tests cover pin
 * forms before any file access, each refusal with its exact message, and what a successful
 * verification keeps.
 */
#include "cartesian_restart/restart_verify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "cartesian_restart/restart_contract.h"
#include "forecast/artifact_publisher.h"
#include "forecast/forecast_receipt.h"
#include "restart_test_documents.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Pins are held in the argument order verify_restart_artifact takes after the path.
struct Pins {
    std::string contract, artifact, inventory;
};

struct BuiltRestart {
    SmallRestart restart;
    Pins pins;
};

BuiltRestart built_restart(const fs::path& dir) {
    BuiltRestart built{small_restart(dir), {}};
    const Result<RestartBuildResult> result = build_restart_artifact(built.restart.inputs);
    EXPECT_TRUE(result.has_value()) << result.error();
    // The inventory pin is the digest that the build recorded, not one computed here.
    built.pins = {result->published.contract_sha256, result->published.artifact_sha256, result->inventory_sha256};
    return built;
}

// What a foreign writer might seal: the restart's own words, scalars and blobs under a
// contract of the writer's choosing, through the library publisher.
struct ForeignWriter {
    std::vector<std::uint32_t> words;
    std::vector<SchedulerScalarValue> scalars;
    std::string inventory_bytes, scheduler_bytes;

    // words gets one element per 4 arena bytes (56 / 4 = 14), copied unchanged. Both blobs copy
    // the exact bytes the restart was built with.
    explicit ForeignWriter(const SmallRestart& restart)
        : words(restart.arena.size() / 4),
          inventory_bytes(restart.inputs.inventory.bytes),
          scheduler_bytes(restart.inputs.scheduler_bytes) {
        std::memcpy(words.data(), restart.arena.data(), restart.arena.size());
        const std::uint64_t step = restart.inputs.clock.step;
        // There are eight values: the step three times, the two domain locations, true, the mass1
        // bits and true. Names come from restart_scalar_rows by index, so this array must line up
        // with its first eight rows.
        const ScalarValue values[] = {u64_scalar(step),
                                      u64_scalar(step),
                                      u64_scalar(step),
                                      f64_bits_scalar(restart.inputs.domainlocx_f64_bits),
                                      f64_bits_scalar(restart.inputs.domainlocy_f64_bits),
                                      bool_scalar(true),
                                      f64_bits_scalar(restart.inputs.mass1_f64_bits),
                                      bool_scalar(true)};
        for (std::size_t i = 0; i < std::size(values); ++i)
            scalars.push_back(*new_scheduler_scalar(std::string(restart_scalar_rows[i].name), values[i]));
    }

    // Publishes under `contract` (its arrays must be a [2,3] and b [4,2]); returns the pins
    // a caller who recorded this very file would give.
    Pins publish(const ForecastContract& contract, ArtifactKind kind, const fs::path& path,
                 std::string_view inventory_sha256) const {
        ForecastFrame frame;
        // a views the first 6 words (24 bytes of <f4). b views the next 8 words, which are its
        // four <f8 values seen as 32-bit words, hence [4,2].
        frame.arrays = {{"a", {words.data(), 6}}, {"b", {words.data() + 6, 8}}};
        frame.scheduler_scalars = scalars;
        // One blob is published per spec in the contract. The inventory spec gets the inventory
        // bytes and every other spec gets the scheduler bytes, so removing a spec removes that
        // blob from the file.
        for (const ComponentBlobSpec& spec : contract.component_blob_specs) {
            const bool is_inventory = spec.name == restart_inventory_blob_name;
            frame.component_blobs.push_back(
                {spec.name, spec.schema, is_inventory ? std::string_view(inventory_bytes) : scheduler_bytes});
        }
        // This is the same clock that small_restart seals: step 3 with the same time and dt bits.
        frame.clock = {3, 0x3fd3333333333334, 0x3fb999999999999a};
        const Result<PublishedForecastArtifact> published =
            publish_forecast_artifact_of_kind(path.string(), contract, frame, kind);
        EXPECT_TRUE(published.has_value()) << published.error();
        // The inventory pin is passed through, because a foreign file still carries the restart's
        // own inventory.
        return {published->contract_sha256, published->artifact_sha256, std::string(inventory_sha256)};
    }
};

// The restart's own contract with one change, kept valid.
ForecastContract changed_contract(const RestartInventory& inventory,
                                  const std::function<void(ForecastContract&)>& change) {
    // Starting from the derived contract makes each change relative to what verification will
    // rebuild.
    ForecastContract contract = *derive_restart_contract(inventory);
    change(contract);
    // Rebuilding through new_forecast_contract makes a change the library would refuse fail here,
    // not later at publish.
    Result<ForecastContract> remade =
        new_forecast_contract(contract.profile_id, contract.config_sha256, contract.execution_identity_sha256,
                              contract.array_specs, contract.scheduler_scalar_specs, contract.component_blob_specs);
    EXPECT_TRUE(remade.has_value()) << remade.error();
    return std::move(*remade);
}

// The three pins' forms come first, in the order ARTIFACT_SHA, INVENTORY_SHA,
// CONTRACT_SHA, and no file is looked at before they pass: the path here does not exist.
TEST(VerifyRestartArtifact, JudgesThePinFormsBeforeTouchingTheFile) {
    TempDir dir;
    const std::string good(64, 'a');
    const std::string missing = (dir / "missing.cm1fcp").string();
    // Each case is valid in every pin after the one under test. Case one shows the artifact pin
    // judged first, and case two shows the inventory pin before the contract pin. Case three
    // carries the reader's own wording for the contract pin. Case four passes all forms and only
    // then fails on the missing file.
    const struct {
        Pins pins;
        std::string message;
    } cases[] = {
        {{"x", "y", "z"}, "expected Cartesian restart artifact SHA-256 must be 64 lower-case hexadecimal characters"},
        {{"z", good, std::string(64, 'A')},
         "expected Cartesian restart inventory SHA-256 must be 64 lower-case hexadecimal characters"},
        {{std::string(64, 'A'), good, good},
         "expected forecast contract SHA-256 must be exactly 64 lowercase hexadecimal characters"},
        {{good, good, good},
         "cannot inspect forecast artifact " + missing + ": No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<VerifiedRestartArtifact> verified =
            verify_restart_artifact(missing, c.pins.contract, c.pins.artifact, c.pins.inventory);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.message);
    }
}

TEST(VerifyRestartArtifact, RefusesWhatIsNotExactlyTheRecordedRestart) {
    TempDir dir;
    const BuiltRestart built = built_restart(dir.path);
    const ForeignWriter writer(built.restart);
    const RestartInventory& inventory = built.restart.inputs.inventory;
    const ForecastContract own = *derive_restart_contract(inventory);
    const std::string path = built.restart.inputs.output_path;
    // This is a well-formed digest of an inventory that differs only in dt_f64_bits, so it names a
    // registry that the artifact was not captured from.
    const std::string other_inventory = sha256_hex(inventory_text({{"dt_f64_bits", R"("3ff0000000000000")"}}));

    // The file is sealed as a history artifact, so the checkpoint reader rejects its magic.
    const Pins history = writer.publish(own, ArtifactKind::history, dir / "h.cm1fhs", inventory.sha256);
    const ForecastContract other_profile =
        changed_contract(inventory, [](ForecastContract& c) { c.profile_id = "kz3-real-100m-forecast/v1"; });
    // Sealed and pinned under its own contract, this file passes the reader and reaches the
    // profile check.
    Pins kestrine_like = writer.publish(other_profile, ArtifactKind::checkpoint, dir / "k.cm1fcp", inventory.sha256);
    kestrine_like.artifact = std::string(64, '0');  // the profile is judged first
    const ForecastContract other_units =
        changed_contract(inventory, [](ForecastContract& c) { c.array_specs[1].units = "K"; });
    // The units and config changes give contracts that the reader accepts with their own pins, so
    // only the final rebuild comparison can refuse them.
    const Pins units = writer.publish(other_units, ArtifactKind::checkpoint, dir / "u.cm1fcp", inventory.sha256);
    const ForecastContract other_config =
        changed_contract(inventory, [](ForecastContract& c) { c.config_sha256 = std::string(64, 'c'); });
    const Pins config = writer.publish(other_config, ArtifactKind::checkpoint, dir / "c.cm1fcp", inventory.sha256);
    const ForecastContract no_scheduler =
        changed_contract(inventory, [](ForecastContract& c) { c.component_blob_specs.pop_back(); });
    const Pins lacking = writer.publish(no_scheduler, ArtifactKind::checkpoint, dir / "l.cm1fcp", inventory.sha256);

    const std::string rebuild = "the embedded contract does not rebuild from the embedded inventory";
    const struct {
        std::string name, path;
        Pins pins;
        std::string message;
    } cases[] = {
        {"a history frame", (dir / "h.cm1fhs").string(), history,
         (dir / "h.cm1fhs").string() + " magic does not identify a forecast-checkpoint artifact"},
        {"another contract's pin",
         path,
         {forecast_contract_sha256(other_units), built.pins.artifact, built.pins.inventory},
         "forecast artifact contract SHA-256 is " + built.pins.contract + "; independently expected " +
             forecast_contract_sha256(other_units)},
        {"a checkpoint of another profile with its own pin", (dir / "k.cm1fcp").string(), kestrine_like,
         "artifact profile is kz3-real-100m-forecast/v1; expected kz3.cartesian-restart/v1"},
        {"a wrong ARTIFACT_SHA",
         path,
         {built.pins.contract, std::string(64, 'f'), built.pins.inventory},
         "Cartesian restart artifact SHA-256 differs from the independently recorded value"},
        {"another inventory",
         path,
         {built.pins.contract, built.pins.artifact, other_inventory},
         "the artifact carries inventory " + inventory.sha256 + " and the live runtime declares " + other_inventory +
             "; a restart may only be restored into the registry it was captured from"},
        {"a foreign contract lacking the scheduler blob", (dir / "l.cm1fcp").string(), lacking,
         "Cartesian restart artifact lacks blob cartesian_restart_scheduler"},
        {"a foreign contract with other units", (dir / "u.cm1fcp").string(), units, rebuild},
        {"a foreign contract with another config", (dir / "c.cm1fcp").string(), config, rebuild},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<VerifiedRestartArtifact> verified =
            verify_restart_artifact(c.path, c.pins.contract, c.pins.artifact, c.pins.inventory);
        ASSERT_FALSE(verified.has_value());
        EXPECT_EQ(verified.error(), c.message);
    }
}

TEST(VerifyRestartArtifact, KeepsTheArtifactItsInventoryAndItsSchedulerBlob) {
    TempDir dir;
    const BuiltRestart built = built_restart(dir.path);
    const Result<VerifiedRestartArtifact> verified = verify_restart_artifact(
        built.restart.inputs.output_path, built.pins.contract, built.pins.artifact, built.pins.inventory);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    // Success keeps the inventory and scheduler bytes exactly as built, and an artifact digest
    // equal to the file's own.
    EXPECT_EQ(verified->inventory.bytes, inventory_text());
    EXPECT_EQ(verified->scheduler_bytes, small_scheduler_text);
    EXPECT_EQ(verified->artifact.facts.artifact_sha256, sha256_hex(read_file_bytes(built.restart.inputs.output_path)));
    ASSERT_EQ(verified->artifact.arrays.size(), 2u);
    // The two array views are joined, 24 bytes of a and 32 bytes of b, and must reproduce the
    // 56-byte arena.
    std::string words(reinterpret_cast<const char*>(verified->artifact.arrays[0].words.data()), 24);
    words.append(reinterpret_cast<const char*>(verified->artifact.arrays[1].words.data()), 32);
    EXPECT_EQ(words, built.restart.arena);
    EXPECT_EQ(*find_restart_blob(verified->artifact, "cartesian_restart_inventory"), inventory_text());
    // cartesian_restart is a prefix of both real blob names. The failure shows that names match
    // exactly, not by prefix.
    EXPECT_EQ(find_restart_blob(verified->artifact, "cartesian_restart").error(),
              "Cartesian restart artifact lacks blob cartesian_restart");
    // inspect prints the forecast receipt of exactly this artifact.
    EXPECT_EQ(forecast_receipt_json(verified->artifact), forecast_receipt_json(verified->artifact.facts));
}

}  // namespace
