/*
 * Runs the built kestrine program as a child process and checks its exact standard output,
 * standard error and exit status. The checks cover the ABI line and the usage text, the usage with
 * status 2 for every command line that matches no form, and both source-identity tables printing
 * documents that load back to the same table. They also check that the layout of the sample
 * manifest equals the library's own document, and that an unwritable stream or a bad word stops
 * the program with status 101.
 */
#include "kz3_checkpoint/kestrine_cli.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "deployment/pins.h"
#include "json/json_access.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_checkpoint/checkpoint_layout.h"
#include "kz3_checkpoint/source_identities.h"
#include "kz3_test_fixtures.h"
#include "test_support/test_support.h"

namespace {

ProgramRun kestrine(const std::vector<std::string>& args, const std::filesystem::path& dir = {}) {
    return run_program(program_path("kestrine"), args, {}, {}, dir);
}

// A refusal is printed as "kestrine: " plus the error text and a newline, and a mismatched command
// line refuses with the usage text itself.
const std::string usage_line = "kestrine: I/O error: " + kestrine_usage_text() + "\n";

TEST(KestrineCli, AbiAndUsageAreExact) {
    const ProgramRun abi = kestrine({"--abi"});
    EXPECT_EQ(abi.exit_status, 0);
    EXPECT_EQ(abi.out, "kz3.forecast-checkpoint-cli/v1;carrier_abi=kz3.forecast-checkpoint-carriers/v1\n");
    EXPECT_EQ(abi.err, "");
    EXPECT_EQ(usage_line,
              "kestrine: I/O error: usage:\n"
              "  kestrine --abi\n"
              "  kestrine source-identities legacy|f02-roi\n"
              "  kestrine layout OPERATOR_MANIFEST.json\n"
              "  kestrine build RAW_ARENA OUTPUT.cm1fcp RAW_SHA OPERATOR_MANIFEST.json STEP MODEL_TIME_F64_BITS "
              "MASS1_F64_BITS COMPLETED_TRANSITIONS SCHEDULER_EXTENSION.json [SOURCE_IDENTITIES.json]\n"
              "  kestrine inspect INPUT.cm1fcp CONTRACT_SHA ARTIFACT_SHA OPERATOR_MANIFEST_SHA "
              "[SOURCE_IDENTITIES.json]\n"
              "  kestrine restore INPUT.cm1fcp OUTPUT_DIR CONTRACT_SHA ARTIFACT_SHA OPERATOR_MANIFEST_SHA "
              "[SOURCE_IDENTITIES.json]\n");
}

TEST(KestrineCli, CommandLinesThatMatchNoFormGetTheUsage) {
    const std::vector<std::string> nine(9, "x");
    // Each line misses either on the first word (case, a trailing space, an unknown word) or on
    // the count, one past the form's range. For example, inspect with seven words exceeds its
    // maximum of 6, and restore with five words is below its minimum of 6.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"a", "b", "c"},
        {"a", "b", "c", "d"},
        {"--abi", "extra"},
        {"--ABI"},
        {"Build", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
        {"--abi "},
        {"source-identities"},
        {"layout", "a.json", "b.json"},
        {"inspect", "1", "2", "3", "4", "5", "6"},
        {"restore", "1", "2", "3", "4"},
        {"restore", "1", "2", "3", "4", "5", "6", "7"},
        {"build", "1", "2", "3", "4", "5", "6", "7", "8"},
        {"build", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
        {"--help"},
    };
    for (const std::vector<std::string>& line : lines) {
        // The trace names the first word and the word count, and shows "(none)" for the empty
        // command line.
        SCOPED_TRACE(line.empty() ? "(none)" : line[0] + " x" + std::to_string(line.size()));
        const ProgramRun run = kestrine(line);
        // Status 2 marks a refusal, including the usage. It is distinct from 101, which marks
        // failed output or a bad word.
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, usage_line);
    }
}

// The document spelled out around the deployment table's digests, keys in byte order, so
// that a fault the writer and the reader share cannot cancel out.
std::string expected_source_identities(const std::array<std::string_view, 8>& geopotential_then_product) {
    const std::string_view keys[] = {"geopotential_manifest_sha256",   "geopotential_payload_sha256",
                                     "geopotential_receipt_sha256",    "geopotential_source_restart_sha256",
                                     "product_manifest_sha256",        "product_payload_sha256",
                                     "product_source_artifact_sha256", "product_source_contract_sha256"};
    std::string text = R"({"schema":"kz3.forecast-source-identities/v1","source":{)";
    // No comma goes before the first pair. Values are inserted without any escaping.
    for (std::size_t i = 0; i < 8; ++i) {
        text +=
            (i == 0 ? "\"" : ",\"") + std::string(keys[i]) + "\":\"" + std::string(geopotential_then_product[i]) + "\"";
    }
    return text + "}}";
}

TEST(KestrineCli, SourceIdentitiesPrintsEitherTableAndItLoadsBack) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    namespace p = deployment_pins;
    const std::string legacy = expected_source_identities(
        {p::kz3_legacy_geopotential_manifest_sha256, p::kz3_legacy_geopotential_payload_sha256,
         p::kz3_legacy_geopotential_receipt_sha256, p::kz3_legacy_geopotential_source_restart_sha256,
         p::kz3_legacy_product_manifest_sha256, p::kz3_legacy_product_payload_sha256,
         p::kz3_legacy_product_source_artifact_sha256, p::kz3_legacy_product_source_contract_sha256});
    const std::string f02_roi = expected_source_identities(
        {p::kz3_f02_roi_geopotential_manifest_sha256, p::kz3_f02_roi_geopotential_payload_sha256,
         p::kz3_f02_roi_geopotential_receipt_sha256, p::kz3_f02_roi_geopotential_source_restart_sha256,
         p::kz3_f02_roi_product_manifest_sha256, p::kz3_f02_roi_product_payload_sha256,
         p::kz3_f02_roi_product_source_artifact_sha256, p::kz3_f02_roi_product_source_contract_sha256});
    const struct {
        std::string kind;
        SourceIdentities table;
        std::string document;
    } kinds[] = {{"legacy", legacy_source_identities(), legacy}, {"f02-roi", f02_roi_source_identities(), f02_roi}};
    for (const auto& [kind, table, document] : kinds) {
        const ProgramRun run = kestrine({"source-identities", kind});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, document + "\n");
        // Drops the trailing newline the program adds, so the file holds exactly the printed
        // document.
        write_file_bytes(dir / kind, run.out.substr(0, run.out.size() - 1));
        // Reads the printed document back through the file loader and requires the very table it
        // came from.
        EXPECT_EQ(*load_source_identities((dir / kind).string()), table);
        EXPECT_TRUE(python_json_round_trips(run.out.substr(0, run.out.size() - 1)));
    }
    // Kind words are matched case-sensitively, and the refusal names both accepted kinds.
    const ProgramRun upper = kestrine({"source-identities", "LEGACY"});
    EXPECT_EQ(upper.exit_status, 2);
    EXPECT_EQ(upper.err, "kestrine: I/O error: source identity kind must be legacy or f02-roi\n");
}

TEST(KestrineCli, LayoutOfASampleManifest) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    const std::string manifest_text = sample_operator_manifest_text();
    write_file_bytes(dir / "m.json", manifest_text);
    const ProgramRun run = kestrine({"layout", (dir / "m.json").string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The expectations are computed from the same manifest text by the library, so a mismatch
    // points at the program's wiring rather than the layout algorithm.
    const OperatorManifest manifest = *parse_operator_manifest(manifest_text);
    const ForecastContract contract = *build_checkpoint_contract(production_selection(), manifest.sha256);
    const std::string text = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(text, *layout_document(manifest));
    const JsonValue layout = *parse_canonical_json(text);
    const auto member = [&](std::string_view key) -> const JsonValue& { return **json_require_key(layout, key); };
    EXPECT_EQ(member("contract_sha256").text, forecast_contract_sha256(contract));
    EXPECT_EQ(member("operator_manifest_sha256").text, manifest.sha256);
    EXPECT_EQ(member("carrier_count").text, "37");
    const std::vector<JsonValue>& carriers = member("carriers").elements;
    ASSERT_EQ(carriers.size(), 37u);
    // Each carrier's nbytes is four times its element count. For example, 76*300*300 = 6,840,000
    // elements gives 27,360,000 bytes. The last carrier ends at 949,336,992 + 27,360,000 =
    // 976,696,992.
    EXPECT_EQ(json_to_canonical_string(carriers.front()),
              R"({"name":"closure.tkea","nbytes":27360000,"offset_nbytes":0,"shape":[76,300,300]})");
    EXPECT_NE(text.find(R"({"name":"q3d","nbytes":162000000,"offset_nbytes":353880000,"shape":[6,75,300,300]})"),
              std::string::npos);
    EXPECT_NE(text.find(R"({"name":"radbce","nbytes":94248,"offset_nbytes":677880000,"shape":[77,306]})"),
              std::string::npos);
    EXPECT_EQ(json_to_canonical_string(carriers.back()),
              R"({"name":"wa","nbytes":27360000,"offset_nbytes":949336992,"shape":[76,300,300]})");
    EXPECT_TRUE(text.ends_with(R"("species_order":["qv","qc","qr","qi","qs","qg"]})"));
    EXPECT_TRUE(python_json_round_trips(text));

    // A missing manifest file refuses with status 2 and prints nothing on standard output.
    const ProgramRun other = kestrine({"layout", (dir / "missing.json").string()});
    EXPECT_EQ(other.exit_status, 2);
    EXPECT_TRUE(other.err.starts_with("kestrine: I/O error: could not inspect operator manifest ")) << other.err;
    EXPECT_EQ(other.out, "");
}

TEST(KestrineCli, BrokenStandardStreamsAndWordsStopWith101) {
    // The shell's exec hands its $0, the program path, the --abi word and a standard output on
    // /dev/full, so the print itself fails.
    const ProgramRun full =
        run_program("/bin/sh", {"-c", "exec \"$0\" --abi >/dev/full", program_path("kestrine").string()});
    EXPECT_EQ(full.exit_status, 101);
    EXPECT_NE(full.err.find("failed printing to stdout: "), std::string::npos) << full.err;
    const ProgramRun refusal =
        run_program("/bin/sh", {"-c", "exec \"$0\" nope 2>/dev/full", program_path("kestrine").string()});
    EXPECT_EQ(refusal.exit_status, 101);
    // A word holding the single byte 0xff stops with 101 before any usage is printed.
    const ProgramRun word = kestrine({"source-identities", "\xff"});
    EXPECT_EQ(word.exit_status, 101);
    EXPECT_EQ(word.out, "");
    EXPECT_EQ(word.err.find("usage"), std::string::npos);
}

}  // namespace
