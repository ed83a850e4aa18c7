// Production-size pairs of the sample: one source generated, one pair published per
// family, every byte checked by independent peers. Runs under the slow label.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "child_post_step/child_full_state.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/pair_checks.h"
#include "child_post_step/pair_publish.h"
#include "child_post_step/ravell_production_fixture.h"
#include "child_post_step/ravell_sample.h"
#include "json/json_access.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// For each family, the sample is published into a fresh directory and checked by independent
// peers. sha256sum checks the four files against the printed receipt. The forecast library's
// Python reader checks the two artifacts. The pair oracle receives the pins table, the family
// word, the sample directory, the facts line without its line feed, the pair path and the printed
// receipt.
TEST_F(RavellProduction, PublishesBothFamiliesAsThePeersRebuildThem) {
    SKIP_UNLESS_SAMPLE_PINS();
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("sha256sum");
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        const std::string family_word = family == PairFamily::real ? "real" : "idealized";
        SCOPED_TRACE(family_word);
        TempDir out;
        const fs::path pair = out / "pair";
        const ProgramRun run = run_program(program_path("ravell"), publish_words(family, history_of(family), pair));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Standard output is one canonical JSON line. Dropping its last character, the line feed,
        // leaves the text the parser takes.
        const JsonValue receipt = *parse_canonical_json(run.out.substr(0, run.out.size() - 1));
        // Only the pair directory appears in the parent, so a successful run leaves no staging
        // directory.
        EXPECT_EQ(listing(out.path), std::set<std::string>{"pair"});
        EXPECT_EQ(listing(pair), (std::set<std::string>{"checkpoint.cm1fcp", "history.cm1fhs", "manifest.json",
                                                        "receipt.json"}));
        // sha256sum of the four files against the printed receipt.
        EXPECT_EQ(sha256_of(pair / "checkpoint.cm1fcp"), field(receipt, "checkpoint_artifact_sha256"));
        EXPECT_EQ(sha256_of(pair / "history.cm1fhs"), field(receipt, "history_artifact_sha256"));
        EXPECT_EQ(sha256_of(pair / "manifest.json"), field(receipt, "manifest_sha256"));
        EXPECT_EQ(sha256_of(pair / "receipt.json"), field(receipt, "receipt_sha256"));
        // The container reader of the forecast library's peer recomputes every digest.
        for (const auto& [kind, file, key] :
             {std::tuple{"checkpoint", "checkpoint.cm1fcp", "checkpoint"}, std::tuple{"history", "history.cm1fhs", "history"}}) {
            const ProgramRun read = run_python({source_path("lib/forecast/forecast_artifact_oracle.py").string(),
                                                "read", kind, (pair / file).string()});
            ASSERT_EQ(read.exit_status, 0) << read.err;
            const JsonValue digests = *parse_canonical_json(read.out.substr(0, read.out.size() - 1));
            EXPECT_EQ(field(digests, "artifact_sha256"), field(receipt, std::string(key) + "_artifact_sha256"));
            EXPECT_EQ(field(digests, "contract_sha256"), field(receipt, std::string(key) + "_contract_sha256"));
        }
        // The pair's own peer rebuilds manifest, receipt, identity and printed receipt.
        const ProgramRun rebuilt =
            run_python({source_path("programs/ravell/child_post_step/pair_directory_oracle.py").string(),
                        DEPLOYMENT_PINS_TABLE, family_word, sample_dir_->path.string(),
                        sample_line_.substr(0, sample_line_.size() - 1), pair.string(), run.out});
        EXPECT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
        EXPECT_EQ(rebuilt.out, "ok\n");
    }
}

// Three wrong history arenas are each refused with status 2, empty output and an unchanged parent
// listing. Two of them swap the families' histories and fail on the terrain_msl static carrier.
// The third is a zero-filled file of the real history's size.
TEST_F(RavellProduction, RefusesArenasThatAreNotTheSampleAndLeavesTheParentAsItWas) {
    SKIP_UNLESS_SAMPLE_PINS();
    TempDir out;
    // A hole of the right size: read whole, then refused by its digest.
    write_file_bytes(out / "zeros.f32le", "");
    fs::resize_file(out / "zeros.f32le", fs::file_size(history_of(PairFamily::real)));
    const std::string zeros_sha = sha256_of(out / "zeros.f32le");
    std::vector<std::string> wrong_content = publish_words(PairFamily::real, history_of(PairFamily::real), out / "pair");
    // Word 4 is HISTORY_RAW, while word 5 still holds the real history's digest. The zeros are
    // therefore read whole, and their digest differs from that expected value.
    wrong_content[4] = (out / "zeros.f32le").string();
    const struct {
        std::string what;
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {"the real history under publish-idealized",
         publish_words(PairFamily::idealized, history_of(PairFamily::real), out / "pair"),
         "idealized history static carrier terrain_msl differs from its source authority"},
        {"the idealized history under publish",
         publish_words(PairFamily::real, history_of(PairFamily::idealized), out / "pair"),
         "child history static carrier terrain_msl differs from its sealed source"},
        {"a history arena of another content", wrong_content,
         "child raw arena SHA-256 is " + zeros_sha + "; independently expected " +
             sha256_of(history_of(PairFamily::real))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<std::string> before = listing(out.path);
        const ProgramRun run = run_program(program_path("ravell"), c.words);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravell: " + c.err + "\n");
        EXPECT_EQ(listing(out.path), before);
    }
}

// A file system too small for the history artifact: the checkpoint was published into the
// staging directory, and the refusal takes both away.
TEST_F(RavellProduction, AFailureWritingTheHistoryLeavesNoStagingAndNoCheckpoint) {
    SKIP_UNLESS_SAMPLE_PINS();
    NIMBREL_REQUIRE_PEER("unshare");
    TempDir out;
    fs::create_directory(out / "small");
    std::vector<std::string> words = publish_words(PairFamily::real, history_of(PairFamily::real), out / "small" / "pair");
    // 1000 MiB hold the checkpoint artifact, not the history after it.
    const std::optional<ProgramRun> run = run_ravell_on_tmpfs(out / "small", "1000m", words);
    // run_ravell_on_tmpfs returns nothing when unshare or the mount is refused on this host.
    if (!run) GTEST_SKIP() << "no private tmpfs here";
    // Anything after the status line would be the mount's listing, and here it is empty: neither
    // the staging directory nor the checkpoint written into it remains.
    EXPECT_EQ(run->out, "status=2\n");
    // The refusal ends with the no-space error and names the history artifact, so the write of
    // that artifact failed.
    EXPECT_TRUE(run->err.ends_with("No space left on device (os error 28)\n")) << run->err;
    EXPECT_NE(run->err.find("history.cm1fhs"), std::string::npos) << run->err;
}

// A file-size limit met while the checkpoint artifact is written: a refusal in one line,
// never death by SIGXFSZ, and the staging directory is gone.
TEST_F(RavellProduction, AFileSizeLimitIsARefusalThatLeavesTheParentAsItWas) {
    SKIP_UNLESS_SAMPLE_PINS();
    TempDir out;
    // ulimit -f caps the size of files written, and exec runs ravell in the shell's place, so
    // ravell runs under the cap and its status is returned.
    std::vector<std::string> args = {"-c", "ulimit -f 2048 && exec \"$@\"", "sh", program_path("ravell").string()};
    const std::vector<std::string> words = publish_words(PairFamily::real, history_of(PairFamily::real), out / "pair");
    args.insert(args.end(), words.begin(), words.end());
    const ProgramRun run = run_program("/bin/sh", args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("ravell: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with("File too large (os error 27)\n")) << run.err;
    // Standard error holds exactly one line, the refusal itself.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    // The parent stays empty: no pair and no staging directory.
    EXPECT_TRUE(listing(out.path).empty());
}

// Calls publish_pair directly with a callback that creates the destination directory. The move
// then fails with File exists. The directory made by the callback stays empty and is the only
// entry in the parent, so the publisher neither filled nor removed it.
TEST_F(RavellProduction, ADirectoryMadeAtTheDestinationBeforeTheMoveIsKept) {
    SKIP_UNLESS_SAMPLE_PINS();
    TempDir out;
    const JsonValue facts = sample_facts();
    PairPublication publication;
    publication.domain = sealed_pair_domain(PairFamily::real);
    // The dereferences assume that the sample's full state and operator manifest verify.
    publication.source = *verify_child_full_state(sample("child-full-state").string());
    const std::string manifest = read_file_bytes(sample("operator-manifest.json"));
    publication.operator_manifest = *parse_child_operator_manifest(manifest, field(facts, "operator_sha256"));
    publication.scheduler_extension = read_file_bytes(sample("scheduler-extension.json"));
    publication.clock = {sample_step, 0x4018000000000000, 0x3fe0000000000000};
    publication.mass1 = 2.0e12;
    publication.checkpoint_raw = sample(sample_checkpoint_raw_name).string();
    publication.checkpoint_raw_sha256 = field(facts, "checkpoint_raw_sha256");
    publication.history_raw = history_of(PairFamily::real).string();
    publication.history_raw_sha256 = field(facts, "history_raw_real_sha256");
    publication.new_output_dir = (out / "pair").string();
    const Result<PairReceiptFacts> published =
        publish_pair(publication, [&] { fs::create_directory(out / "pair"); });
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(listing(out.path), std::set<std::string>{"pair"});
    EXPECT_TRUE(fs::is_empty(out / "pair"));
}

// Runs the generator a second time into another directory. The facts line, the digests of the
// arenas and three documents, and every full-state member of the first sample must all match, so
// generation is repeatable.
TEST_F(RavellProduction, TwoGeneratorRunsAreIdentical) {
    TempDir again;
    const ProgramRun run = run_program(program_path("ravell_sample_state"), {again.path.string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, sample_line_);
    for (const std::string_view name : {sample_checkpoint_raw_name, sample_history_real_name,
                                        sample_history_idealized_name, std::string_view("operator-manifest.json"),
                                        std::string_view("scheduler-extension.json"),
                                        std::string_view("idealized-authority.json")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sha256_of(again / name), sha256_of(sample(name)));
    }
    for (const auto& entry : fs::directory_iterator(sample("child-full-state"))) {
        EXPECT_EQ(read_file_bytes(again / "child-full-state" / entry.path().filename().string()),
                  read_file_bytes(entry.path()));
    }
    // The printed digests are the files' own.
    const JsonValue facts = sample_facts();
    // The printed digests equal sha256sum of the regenerated files, and the authority file holds
    // exactly the text that idealized_source_authority_text returns.
    EXPECT_EQ(sha256_of(again / sample_checkpoint_raw_name), field(facts, "checkpoint_raw_sha256"));
    EXPECT_EQ(sha256_of(again / sample_history_real_name), field(facts, "history_raw_real_sha256"));
    EXPECT_EQ(sha256_of(again / sample_history_idealized_name), field(facts, "history_raw_idealized_sha256"));
    EXPECT_EQ(sha256_of(again / "idealized-authority.json"), field(facts, "authority_sha256"));
    EXPECT_EQ(read_file_bytes(again / "idealized-authority.json"), idealized_source_authority_text());
}

}  // namespace
}  // namespace child_post_step
