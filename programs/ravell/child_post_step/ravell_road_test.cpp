// The pair road on production-size pairs of the sample: publish, inspect, restore, and
// every way a pair directory or a destination can be wrong. Runs under the slow label.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "child_post_step/child_full_state.h"
#include "child_post_step/pair_restore.h"
#include "child_post_step/ravell_production_fixture.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

// Drops the last character, which callers expect to be the line feed ending a one-line program
// output. An empty string comes back empty, because size() - 1 wraps to npos.
std::string without_line_feed(const std::string& line) { return line.substr(0, line.size() - 1); }

// A published pair of one family with the five pins its receipt printed.
struct PublishedPair {
    // Decides which command names and source words source_words prepends, and which oracle and
    // layout variant are used.
    PairFamily family = PairFamily::real;
    // The published pair directory. inspect_words ignores it in favour of its own argument, but
    // restore_words reads it.
    fs::path directory;
    std::string printed;  // publish's standard output
    // The five pins, in the order inspect and restore take them. The first four come from the
    // receipt publish printed; the operator pin comes from the sample facts, not the receipt.
    std::string manifest_sha256, receipt_sha256, checkpoint_sha256, history_sha256, operator_sha256;
};

// Builds ravell command lines on top of the production-sample fixture and runs them as a child
// process.
class RavellRoad : public RavellProduction {
  protected:
    // Runs publish for the family, expects status 0, and parses the output (minus its line feed)
    // as canonical JSON. The whole output is kept so inspect's output can be compared to it byte
    // for byte.
    static PublishedPair publish(PairFamily family, const fs::path& directory) {
        const ProgramRun run =
            run_program(program_path("ravell"), publish_words(family, history_of(family), directory));
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const JsonValue receipt = *parse_canonical_json(without_line_feed(run.out));
        return {family,
                directory,
                run.out,
                field(receipt, "manifest_sha256"),
                field(receipt, "receipt_sha256"),
                field(receipt, "checkpoint_artifact_sha256"),
                field(receipt, "history_artifact_sha256"),
                field(sample_facts(), "operator_sha256")};
    }

    // The words before PAIR_DIR: the command and the family's source.
    static std::vector<std::string> source_words(PairFamily family, std::string_view command) {
        // Real family: the bare command and the child-full-state directory. Idealized family: the
        // command with "-idealized" appended, the authority file and its pinned digest. This puts
        // the authority path at index 1 and its digest at index 2, which one tamper row relies on.
        if (family == PairFamily::real) return {std::string(command), sample("child-full-state").string()};
        return {std::string(command) + "-idealized", sample("idealized-authority.json").string(),
                field(sample_facts(), "authority_sha256")};
    }

    static std::vector<std::string> inspect_words(const PublishedPair& p, const fs::path& directory) {
        std::vector<std::string> words = source_words(p.family, "inspect");
        // The directory is a separate argument so tamper rows can point inspect at a doctored copy
        // while keeping the published pins.
        words.insert(words.end(), {directory.string(), p.manifest_sha256, p.receipt_sha256, p.checkpoint_sha256,
                                   p.history_sha256, p.operator_sha256});
        return words;
    }

    static std::vector<std::string> restore_words(const PublishedPair& p, const fs::path& destination) {
        std::vector<std::string> words = source_words(p.family, "restore");
        // Unlike inspect_words, the pair directory comes from p, so a row restoring a doctored
        // pair must set p.directory first.
        words.insert(words.end(), {p.directory.string(), destination.string(), p.manifest_sha256, p.receipt_sha256,
                                   p.checkpoint_sha256, p.history_sha256, p.operator_sha256});
        return words;
    }

    static ProgramRun ravell(const std::vector<std::string>& words, const fs::path& working_dir = {}) {
        // An empty working_dir is passed through unchanged; only the bare-name restore sets one.
        return run_program(program_path("ravell"), words, {}, {}, working_dir);
    }

    // A pair directory of hard links to the published artifacts and copies of the two
    // documents, for rows that change one small thing.
    static fs::path linked_copy(const PublishedPair& p, const fs::path& directory) {
        fs::create_directory(directory);
        // Hard links share the published artifacts' bytes without copying them, so a row must
        // never write through these two names.
        for (const std::string_view file : {"checkpoint.cm1fcp", "history.cm1fhs"})
            fs::create_hard_link(p.directory / file, directory / file);
        // The two documents are fresh copies, so repinned can rewrite them without touching the
        // published pair.
        for (const std::string_view file : {"manifest.json", "receipt.json"})
            write_file_bytes(directory / file, read_file_bytes(p.directory / file));
        return directory;
    }

    static std::string layout_text(PairFamily family) {
        const JsonValue facts = sample_facts();
        std::vector<std::string> words = {"layout", sample("operator-manifest.json").string(),
                                          field(facts, "operator_sha256")};
        // The idealized layout puts the authority and its digest before the operator manifest
        // words. The new list copies words[1] and words[2] before the assignment replaces words.
        if (family == PairFamily::idealized) {
            words = {"layout-idealized", sample("idealized-authority.json").string(), field(facts, "authority_sha256"),
                     words[1], words[2]};
        }
        // The single output line, without its line feed, is passed as an argument to the Python
        // oracle.
        return without_line_feed(ravell(words).out);
    }
};

std::string file_sha256(const fs::path& path) {
    // sha256sum prints the 64 hex digest characters first, then the name. Taking only those gives
    // a digest computed outside the program under test.
    return run_program(find_on_path("sha256sum"), {path.string()}).out.substr(0, 64);
}

// Publish, inspect and restore twice, each family in turn; the peers rebuild what
// restore wrote.
TEST_F(RavellRoad, InspectPrintsThePublishReceiptAndRestoreGivesTheArenasBack) {
    SKIP_UNLESS_SAMPLE_PINS();
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("sha256sum");
    NIMBREL_REQUIRE_PEER("cmp");
    // The same road is walked for each family; SCOPED_TRACE tags every failure with the family
    // word.
    for (const PairFamily family : {PairFamily::real, PairFamily::idealized}) {
        const std::string family_word = family == PairFamily::real ? "real" : "idealized";
        SCOPED_TRACE(family_word);
        TempDir out;
        const PublishedPair pair = publish(family, out / "pair");
        const ProgramRun inspected = ravell(inspect_words(pair, pair.directory));
        EXPECT_EQ(inspected.exit_status, 0) << inspected.err;
        EXPECT_EQ(inspected.err, "");
        // Inspect must reprint publish's receipt exactly, line feed included.
        EXPECT_EQ(inspected.out, pair.printed);

        std::vector<std::string> printed;
        // Two restores of one pair must print the same output and write byte-identical files.
        for (const std::string_view name : {"first", "second"}) {
            const ProgramRun restored = ravell(restore_words(pair, out / name));
            ASSERT_EQ(restored.exit_status, 0) << restored.err;
            EXPECT_EQ(restored.err, "");
            printed.push_back(restored.out);
        }
        EXPECT_EQ(printed[0], printed[1]);
        // The parent holds only the two destinations and the pair, so no staging directory was
        // left beside them.
        EXPECT_EQ(listing(out.path), (std::set<std::string>{"first", "pair", "second"}));
        const std::set<std::string> files{"checkpoint-arena.f32le", "history-arena.f32le", "manifest.json",
                                          "receipt.json"};
        ASSERT_EQ(listing(out / "first"), files);
        ASSERT_EQ(listing(out / "second"), files);
        for (const std::string& file : files) {
            const ProgramRun same =
                run_program(find_on_path("cmp"), {(out / "first" / file).string(), (out / "second" / file).string()});
            EXPECT_EQ(same.exit_status, 0) << file << ": " << same.out;
        }
        // The arenas are the ones the sample generated, and their digests are the pair's.
        const JsonValue pair_manifest = *parse_canonical_json(read_file_bytes(pair.directory / "manifest.json"));
        // Each entry pairs the raw arena the sample generated with its restored name and its key
        // in the pair manifest.
        const struct {
            fs::path generated;
            std::string_view restored, entry;
        } arenas[] = {{sample(sample_checkpoint_raw_name), "checkpoint-arena.f32le", "checkpoint"},
                      {history_of(family), "history-arena.f32le", "history"}};
        for (const auto& arena : arenas) {
            const fs::path restored = out / "first" / arena.restored;
            const ProgramRun same = run_program(find_on_path("cmp"), {arena.generated.string(), restored.string()});
            EXPECT_EQ(same.exit_status, 0) << same.out;
            const JsonValue entry = *json_require_key(pair_manifest, arena.entry).value();
            // The restored arena's independent digest must equal the raw_arena_sha256 the pair
            // manifest records for that entry.
            EXPECT_EQ(file_sha256(restored), field(entry, "raw_arena_sha256"));
        }
        // The oracle gets the family word, the layout line, the pair, the first restore and
        // restore's printed output; "ok" followed by a line feed means it rebuilt the same result.
        const ProgramRun rebuilt =
            run_python({source_path("programs/ravell/child_post_step/pair_restore_oracle.py").string(), family_word,
                        layout_text(family), pair.directory.string(), (out / "first").string(), printed[0]});
        EXPECT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
        EXPECT_EQ(rebuilt.out, "ok\n");
    }
}

// Every row builds its pair from hard links and small rewritten files; the program
// prints one line, status 2, nothing on standard output, and writes nothing.
TEST_F(RavellRoad, InspectAndRestoreRefuseEveryTamperedPair) {
    SKIP_UNLESS_SAMPLE_PINS();
    TempDir out;
    const PublishedPair real = publish(PairFamily::real, out / "real");
    const PublishedPair idealized = publish(PairFamily::idealized, out / "idealized");
    // Correct length but upper case, so the refusal can only be about case.
    const std::string upper(64, 'A');
    using Words = std::function<std::vector<std::string>(const fs::path& rows)>;
    // Replaces the first occurrence of `from`, rewrites the file, and repins the manifest or the
    // receipt to the new text's digest. The pin check then passes and only the semantic checks can
    // refuse. p is taken by value, so a modified copy comes back.
    const auto repinned = [](PublishedPair p, const fs::path& directory, std::string_view file, std::string_view from,
                             std::string_view to) {
        std::string text = read_file_bytes(directory / file);
        text.replace(text.find(from), from.size(), to);
        write_file_bytes(directory / file, text);
        (file == "manifest.json" ? p.manifest_sha256 : p.receipt_sha256) = sha256_hex(text);
        return p;
    };
    const struct {
        std::string what;
        Words words;
        std::string err;
    } cases[] = {
        {"an upper-case manifest pin before the directory is looked at",
         [&](const fs::path& d) {
             PublishedPair p = real;
             p.manifest_sha256 = upper;
             // This directory never exists, so the expected pin-format message shows the pin is
             // checked before the directory is opened.
             return inspect_words(p, d / "missing");
         },
         "expected child post-step manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {"a fifth file",
         [&](const fs::path& d) {
             write_file_bytes(linked_copy(real, d / "pair") / "notes.txt", "");
             return inspect_words(real, d / "pair");
         },
         "child post-step pair file inventory changed"},
        {"a missing receipt",
         [&](const fs::path& d) {
             fs::remove(linked_copy(real, d / "pair") / "receipt.json");
             return inspect_words(real, d / "pair");
         },
         "child post-step pair file inventory changed"},
        {"manifest.json a link to an identical file",
         [&](const fs::path& d) {
             // The manifest is moved out and replaced by a symlink to the same bytes, so only the
             // member's type differs.
             const fs::path pair = linked_copy(real, d / "pair");
             fs::rename(pair / "manifest.json", d / "manifest.json");
             fs::create_symlink(d / "manifest.json", pair / "manifest.json");
             return inspect_words(real, pair);
         },
         "child post-step pair contains a non-regular member"},
        {"the pair directory through a link",
         [&](const fs::path& d) {
             fs::create_directory_symlink(real.directory, d / "link");
             return inspect_words(real, d / "link");
         },
         "child post-step pair must be a regular non-symlink directory"},
        {"the artifacts crossed",
         [&](const fs::path& d) {
             // Checkpoint and history are hard-linked under each other's names; the refusal names
             // the checkpoint path through the %PAIR% placeholder.
             const fs::path pair = d / "pair";
             fs::create_directory(pair);
             fs::create_hard_link(real.directory / "history.cm1fhs", pair / "checkpoint.cm1fcp");
             fs::create_hard_link(real.directory / "checkpoint.cm1fcp", pair / "history.cm1fhs");
             for (const std::string_view file : {"manifest.json", "receipt.json"})
                 fs::copy_file(real.directory / file, pair / file);
             return inspect_words(real, pair);
         },
         "%PAIR%/checkpoint.cm1fcp magic does not identify a forecast-checkpoint artifact"},
        {"the history pin in the checkpoint's place",
         [&](const fs::path&) {
             // The published directory is intact; only the checkpoint pin is the history
             // artifact's digest.
             PublishedPair p = real;
             p.checkpoint_sha256 = p.history_sha256;
             return inspect_words(p, real.directory);
         },
         "child post-step forecast artifact identity changed"},
        {"a receipt edited and pinned anew",
         [&](const fs::path& d) {
             const fs::path pair = linked_copy(real, d / "pair");
             // The receipt's step goes from 12 to 13 under a matching receipt pin.
             return inspect_words(repinned(real, pair, "receipt.json", "\"step\":12", "\"step\":13"), pair);
         },
         "child post-step receipt semantics changed"},
        {"a manifest edited and pinned anew",
         [&](const fs::path& d) {
             const fs::path pair = linked_copy(real, d / "pair");
             // A 1 is put in front of the operator count's digits. The receipt still names the old
             // manifest digest, so the receipt check is the one that refuses.
             return inspect_words(repinned(real, pair, "manifest.json", "\"operator_count\":", "\"operator_count\":1"),
                                  pair);
         },
         "child post-step receipt semantics changed"},
        {"a manifest and its receipt edited together",
         [&](const fs::path& d) {
             const fs::path pair = linked_copy(real, d / "pair");
             const PublishedPair p =
                 repinned(real, pair, "manifest.json", "\"operator_count\":", "\"operator_count\":1");
             // The receipt's manifest digest is then updated and repinned as well. Manifest and
             // receipt now agree, so the refusal moves on to the manifest's own semantics.
             return inspect_words(repinned(p, pair, "receipt.json", real.manifest_sha256, p.manifest_sha256), pair);
         },
         "child post-step manifest semantics changed"},
        {"an authority one line feed longer under its own digest",
         [&](const fs::path& d) {
             write_file_bytes(d / "authority.json", read_file_bytes(sample("idealized-authority.json")) + "\n");
             std::vector<std::string> words = inspect_words(idealized, idealized.directory);
             // Index 1 is the authority path and index 2 its digest in idealized source words. The
             // digest matches the altered file, so the refusal concerns the source's identity, not
             // a digest mismatch.
             words[1] = (d / "authority.json").string();
             words[2] = file_sha256(d / "authority.json");
             return words;
         },
         "child post-step source full-state identity changed"},
        {"an idealized pair under the real command",
         [&](const fs::path&) {
             PublishedPair p = idealized;
             // The real command reads the idealized pair, whose manifest has
             // source_idealized_authority where source_full_state is expected.
             p.family = PairFamily::real;
             return inspect_words(p, idealized.directory);
         },
         "child post-step manifest keys are {\"checkpoint\", \"claim_limit\", \"configuration\", \"history\", "
         "\"mass1_f64_bits\", \"model\", \"operator_count\", \"operator_manifest_sha256\", "
         "\"scheduler_extension_sha256\", \"schema\", \"source_idealized_authority\", \"status\", \"step\"}; "
         "expected {\"checkpoint\", \"claim_limit\", \"configuration\", \"history\", \"mass1_f64_bits\", "
         "\"model\", \"operator_count\", \"operator_manifest_sha256\", \"scheduler_extension_sha256\", \"schema\", "
         "\"source_full_state\", \"status\", \"step\"}"},
        {"restore of a tampered receipt",
         [&](const fs::path& d) {
             const fs::path pair = linked_copy(real, d / "pair");
             PublishedPair p = repinned(real, pair, "receipt.json", "\"step\":12", "\"step\":13");
             // restore_words reads p.directory, so it must point at the doctored copy.
             p.directory = pair;
             return restore_words(p, d / "restored");
         },
         "child post-step receipt semantics changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh scratch directory, built by the row's lambda before the listings
        // are taken.
        TempDir rows;
        const std::vector<std::string> words = c.words(rows.path);
        const std::set<std::string> before = listing(rows.path);
        const std::set<std::string> published = listing(real.directory);
        const ProgramRun run = ravell(words);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        std::string err = c.err;
        // "%PAIR%" is six characters; it becomes the row's pair path, known only once the scratch
        // directory exists.
        if (const std::size_t at = err.find("%PAIR%"); at != std::string::npos) {
            err.replace(at, 6, (rows / "pair").string());
        }
        EXPECT_EQ(run.err, "ravell: " + err + "\n");
        // Neither the scratch directory nor the published pair may gain or lose entries on a
        // refusal.
        EXPECT_EQ(listing(rows.path), before);
        EXPECT_EQ(listing(real.directory), published);
    }
}

// Destinations are judged after the full inspection; what stands there is left as it was.
TEST_F(RavellRoad, RestoreRefusesTakenDestinationsAndLeavesNoStaging) {
    SKIP_UNLESS_SAMPLE_PINS();
    TempDir out;
    const PublishedPair pair = publish(PairFamily::real, out / "pair");
    fs::create_directory(out / "directory");
    write_file_bytes(out / "directory" / "kept", "kept");
    write_file_bytes(out / "file", "kept");
    // A symlink whose target never exists, so the destination check must look at the link itself
    // rather than what it points to.
    fs::create_symlink(out / "nowhere", out / "dangling");
    const std::string refusing = "refusing to replace child post-step restore destination ";
    const struct {
        std::string what;
        fs::path destination;
        std::string err;
    } cases[] = {
        {"an existing directory", out / "directory", refusing + (out / "directory").string()},
        {"a file", out / "file", refusing + (out / "file").string()},
        {"a dangling link", out / "dangling", refusing + (out / "dangling").string()},
        {"a missing parent", out / "missing" / "restored", "child restore output parent does not exist"},
    };
    // Taken after setup and compared after every case, so any staging left in out by a refusal
    // would show.
    const std::set<std::string> before = listing(out.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = ravell(restore_words(pair, c.destination));
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravell: " + c.err + "\n");
        EXPECT_EQ(listing(out.path), before);
    }
    EXPECT_EQ(read_file_bytes(out / "directory" / "kept"), "kept");
    EXPECT_EQ(read_file_bytes(out / "file"), "kept");
    EXPECT_TRUE(fs::is_symlink(out / "dangling"));

    // A bare name restores into the working directory.
    fs::create_directory(out / "work");
    // With working_dir set to out/work, the relative name "restored" must land there.
    const ProgramRun bare = ravell(restore_words(pair, "restored"), out / "work");
    ASSERT_EQ(bare.exit_status, 0) << bare.err;
    EXPECT_EQ(listing(out / "work"), std::set<std::string>{"restored"});
    const std::string reference_manifest = read_file_bytes(out / "work" / "restored" / "manifest.json");

    // Files swapped after the inspection change nothing that is restored: the arenas are
    // written from the artifacts the inspection verified.
    ChildPairSource source = *verify_child_full_state(sample("child-full-state").string());
    // The hook, run inside restore_pair, moves the checkpoint out of the published pair,
    // hard-links history under its name, and renames "{}" over the manifest. The restore must
    // still succeed and match the bare restore. This is the published pair's last use, since its
    // files are changed here.
    const Result<RestoreFacts> swapped =
        restore_pair(source, pair.directory.string(), (out / "swapped").string(),
                     PairPins{pair.manifest_sha256, pair.receipt_sha256, pair.checkpoint_sha256, pair.history_sha256,
                              pair.operator_sha256},
                     sealed_pair_domain(PairFamily::real), [&] {
                         fs::rename(pair.directory / "checkpoint.cm1fcp", out / "checkpoint.cm1fcp");
                         fs::create_hard_link(pair.directory / "history.cm1fhs", pair.directory / "checkpoint.cm1fcp");
                         write_file_bytes(out / "manifest.json", "{}");
                         fs::rename(out / "manifest.json", pair.directory / "manifest.json");
                     });
    ASSERT_TRUE(swapped.has_value()) << swapped.error();
    EXPECT_EQ(read_file_bytes(out / "swapped" / "manifest.json"), reference_manifest);
    EXPECT_EQ(file_sha256(out / "swapped" / "checkpoint-arena.f32le"),
              file_sha256(out / "work" / "restored" / "checkpoint-arena.f32le"));
    EXPECT_EQ(file_sha256(out / "swapped" / "history-arena.f32le"),
              file_sha256(out / "work" / "restored" / "history-arena.f32le"));
}

// A file system too small for the arenas: the staging directory goes with the refusal.
TEST_F(RavellRoad, AFailureWritingTheArenasLeavesNoStaging) {
    SKIP_UNLESS_SAMPLE_PINS();
    NIMBREL_REQUIRE_PEER("unshare");
    TempDir out;
    const PublishedPair pair = publish(PairFamily::real, out / "pair");
    fs::create_directory(out / "small");
    // The destination lies inside out/small, which the runner mounts as a tmpfs of the given size.
    const std::vector<std::string> words = restore_words(pair, out / "small" / "restored");
    // 600 MiB do not hold the checkpoint arena.
    const std::optional<ProgramRun> run = run_ravell_on_tmpfs(out / "small", "600m", words);
    // No value means no private tmpfs could be set up, so the test skips rather than fails.
    if (!run) GTEST_SKIP() << "no private tmpfs here";
    // The runner reports status on standard output, so the refusal shows as a status=2 line, and
    // the operating system's no-space text reaches standard error.
    EXPECT_EQ(run->out, "status=2\n");
    EXPECT_EQ(run->err, "ravell: I/O error: No space left on device (os error 28)\n");
}

}  // namespace
}  // namespace child_post_step
