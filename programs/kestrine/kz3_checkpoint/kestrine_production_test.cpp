// The suite's first main road on production-size state: generate, build, inspect, restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/json_access.h"
#include "kz3_checkpoint/checkpoint_layout.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Parses the document as canonical JSON and returns the required key's text, dereferencing both
// results without checking them.
std::string member_text(const std::string& document, std::string_view key) {
    const JsonValue value = *parse_canonical_json(document);
    return (*json_require_key(value, key))->text;
}

// Keeps the text up to the first space, which is the digest at the head of sha256sum's output.
std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

TEST(KestrineProduction, BuildInspectRestoreReproduceTheArena) {
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("sha256sum");
    NIMBREL_REQUIRE_PEER("cmp");
    TempDir dir;
    // This run writes the arena, operator-manifest.json and scheduler-extension.json that the
    // steps below read from dir.
    const ProgramRun sample = run_program(program_path("kz3_sample_state"), {dir.path.string()});
    ASSERT_EQ(sample.exit_status, 0) << sample.err;
    const std::string arena = (dir / "kz3-sample.f32le").string();
    ASSERT_EQ(fs::file_size(arena), production_arena_nbytes);
    const std::string raw_sha = first_word(run_program(find_on_path("sha256sum"), {arena}).out);
    const std::string manifest = (dir / "operator-manifest.json").string();
    const std::string artifact = (dir / "state.cm1fcp").string();

    // Step 12, the time and mass given as f64 bit patterns, and 12 completed transitions. With no
    // identities word this is the ten-word build form.
    const ProgramRun build =
        run_program(program_path("kestrine"), {"build", arena, artifact, raw_sha, manifest, "12", "4018000000000000",
                                               "3ff8000000000000", "12", (dir / "scheduler-extension.json").string()});
    ASSERT_EQ(build.exit_status, 0) << build.err;
    const std::string receipt = build.out.substr(0, build.out.size() - 1);
    const std::string artifact_sha = member_text(receipt, "artifact_sha256");
    const std::string contract_sha = member_text(receipt, "contract_sha256");
    const std::string manifest_sha = member_text(receipt, "operator_manifest_sha256");
    EXPECT_EQ(first_word(run_program(find_on_path("sha256sum"), {artifact}).out), artifact_sha);
    // 976696992 is where the last carrier in the layout ends: 949336992 + 27360000.
    EXPECT_EQ(member_text(receipt, "raw_arena_nbytes"), "976696992");
    EXPECT_EQ(member_text(receipt, "carrier_count"), "37");
    EXPECT_EQ(member_text(receipt, "artifact_nbytes"), std::to_string(fs::file_size(artifact)));
    const ProgramRun layout = run_program(program_path("kestrine"), {"layout", manifest});
    // The layout command, run on the same manifest, must name the contract digest that build
    // sealed.
    EXPECT_EQ(member_text(layout.out.substr(0, layout.out.size() - 1), "contract_sha256"), contract_sha);

    // The Python oracle reads the container on its own, so its digests cross-check the program's
    // receipts.
    const ProgramRun oracle =
        run_python({source_path("programs/kestrine/kz3_checkpoint/kz3_container_oracle.py").string(), artifact});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    const std::string facts = oracle.out.substr(0, oracle.out.size() - 1);
    EXPECT_EQ(member_text(facts, "artifact_sha256"), artifact_sha);
    EXPECT_EQ(member_text(facts, "arena_sha256"), raw_sha);
    EXPECT_EQ(member_text(facts, "payload_sha256"), member_text(receipt, "payload_sha256"));

    const ProgramRun inspect =
        run_program(program_path("kestrine"), {"inspect", artifact, contract_sha, artifact_sha, manifest_sha});
    ASSERT_EQ(inspect.exit_status, 0) << inspect.err;
    const std::string forecast = inspect.out.substr(0, inspect.out.size() - 1);
    EXPECT_EQ(member_text(forecast, "header_sha256"), member_text(facts, "header_sha256"));
    EXPECT_EQ(member_text(forecast, "step"), "12");

    const std::string out = (dir / "restored").string();
    const ProgramRun restore =
        run_program(program_path("kestrine"), {"restore", artifact, out, contract_sha, artifact_sha, manifest_sha});
    ASSERT_EQ(restore.exit_status, 0) << restore.err;
    // The restored carrier file must be byte-identical to the arena, and its payload digest must
    // equal the raw digest given to build.
    EXPECT_EQ(run_program(find_on_path("cmp"), {arena, out + "/kz3-carriers.f32le"}).exit_status, 0);
    EXPECT_EQ(member_text(restore.out.substr(0, restore.out.size() - 1), "payload_sha256"), raw_sha);
    // Each JSON output must equal Python's key-sorted, compact dump of itself, that is, already be
    // in canonical form.
    for (const std::string& text :
         {receipt, forecast, restore.out.substr(0, restore.out.size() - 1), read_file_bytes(out + "/manifest.json")}) {
        const ProgramRun round = run_python(
            {"-c",
             "import sys, json\nt = sys.stdin.read()\n"
             "sys.exit(0 if json.dumps(json.loads(t), sort_keys=True, separators=(',', ':')) == t else 1)\n"},
            text);
        EXPECT_EQ(round.exit_status, 0) << text.substr(0, 80);
    }
}

}  // namespace
