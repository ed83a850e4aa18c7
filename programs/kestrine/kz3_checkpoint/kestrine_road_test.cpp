// The build, inspect and restore forms run as the built program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "forecast/forecast_receipt.h"
#include "kz3_checkpoint/sample_state.h"
#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the built kestrine program with the given words. When `dir` is given, the program runs
// there, so relative names such as "s.json" or "out" resolve inside that directory.
ProgramRun road_kestrine(const std::vector<std::string>& args, const fs::path& dir = {}) {
    return run_program(program_path("kestrine"), args, {}, {}, dir);
}

// Production build arguments whose every check passes up to the raw arena, which is missing.
struct BuildCommand {
    // Each case builds its own command, so each gets a fresh directory. An output file left by one
    // case cannot make a later case's check pass or fail.
    TempDir dir;
    std::vector<std::string> words;
    BuildCommand() {
        write_file_bytes(dir / "m.json", sample_operator_manifest());
        write_file_bytes(dir / "x.json", sample_scheduler_extension());
        // Word layout that the tests index into: 0 the form, 1 raw arena, 2 output checkpoint, 3
        // expected arena SHA-256, 4 operator manifest, 5 STEP, 6 MODEL_TIME_F64_BITS, 7
        // MASS1_F64_BITS, 8 COMPLETED_TRANSITIONS, 9 scheduler extension. The arena is never
        // written, so a command that passes every check still stops at the arena.
        words = {"build",
                 (dir / "arena").string(),
                 (dir / "out.cm1fcp").string(),
                 std::string(64, 'a'),
                 (dir / "m.json").string(),
                 "2",
                 "3ff0000000000000",
                 "3ff0000000000000",
                 "2",
                 (dir / "x.json").string()};
    }
};

// Each case spoils one word of an otherwise passing command. Every expected message differs from
// the missing-arena one, which shows that each of these checks runs before the arena is inspected.
TEST(KestrineBuild, ArgumentsAndInputsAreCheckedInOrder) {
    struct Case {
        std::size_t word;
        std::string value;
        std::string message;
    };
    const std::string step = "I/O error: STEP must be an unsigned integer";
    const std::string hex = "I/O error: MODEL_TIME_F64_BITS must be exactly 16 lower-case hexadecimal characters";
    // Only a prefix, because the program appends the arena path.
    const std::string arena_missing = "could not inspect KZ3 raw arena ";
    // "+2" is accepted as a STEP and reaches the arena. "-0", an empty word, a leading space and a
    // value one past the 64-bit range are all refused. "3" completed transitions against a STEP of
    // "2" is refused. A 63-character digest is one short of the required 64.
    const Case cases[] = {
        {5, "+2", arena_missing},
        {5, "-0", step},
        {5, "", step},
        {5, " 2", step},
        {5, "18446744073709551616", step},
        {6, "7FF0000000000000", hex},
        {6, "7ff0000000000000", "I/O error: MODEL_TIME_F64_BITS must encode a finite binary64 value"},
        {6, "8000000000000000", "KZ3 model time does not equal completed_large_steps * dt at the safe boundary"},
        {7, "fff8000000000000", "I/O error: MASS1_F64_BITS must encode a finite binary64 value"},
        {7, "8000000000000000", "KZ3 mass1 ledger must be finite and positive"},
        {8, "x", "I/O error: COMPLETED_TRANSITIONS must be an unsigned integer"},
        {8, "3", "KZ3 checkpoint requires one or more completed equal large-step/physics transitions"},
        {3, std::string(63, 'a'), "expected KZ3 arena SHA-256 must be 64 lower-case hexadecimal characters"},
        {9, "/nonexistent/x.json", "I/O error: could not inspect scheduler extension "},
        {4, "/nonexistent/m.json", "I/O error: could not inspect operator manifest "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.word) + " " + c.value);
        // A fresh command per case, so only `c.word` differs from the passing form.
        BuildCommand command;
        command.words[c.word] = c.value;
        const ProgramRun run = road_kestrine(command.words);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        // The comparison uses starts_with because some messages go on with a path or detail after
        // the part being checked.
        EXPECT_TRUE(run.err.starts_with("kestrine: " + c.message)) << run.err;
        // A refusal must leave no output checkpoint behind.
        EXPECT_FALSE(fs::exists(command.dir / "out.cm1fcp"));
    }
}

TEST(KestrineBuild, InputFilesMustBeWhatTheyClaim) {
    BuildCommand command;
    fs::create_symlink(command.dir / "x.json", command.dir / "x-link.json");
    std::vector<std::string> words = command.words;
    // Both STEP and model time are bad, and the STEP message is the one reported, so STEP is
    // checked first.
    words[5] = "x";
    words[6] = "X";
    EXPECT_EQ(road_kestrine(words).err, "kestrine: I/O error: STEP must be an unsigned integer\n");
    words = command.words;
    // A symlink to a valid extension is refused for being a link, not for its content.
    words[9] = (command.dir / "x-link.json").string();
    EXPECT_EQ(road_kestrine(words).err,
              "kestrine: I/O error: scheduler extension must be a regular non-symlink file\n");
    words = command.words;
    // An eleventh word is taken as the source identities document. Giving it the operator manifest
    // makes the identities check fail on its key set.
    words.push_back((command.dir / "m.json").string());
    EXPECT_TRUE(road_kestrine(words).err.starts_with("kestrine: KZ3 source identities keys are "))
        << road_kestrine(words).err;
    // With an arena present but empty, the run reaches the arena length check, which compares
    // against the contract's byte count.
    write_file_bytes(command.dir / "arena", "");
    EXPECT_EQ(road_kestrine(command.words).err, "kestrine: KZ3 raw arena has 0 bytes; contract requires 976696992\n");
}

// A scheduler extension of `nbytes` canonical bytes, every other check of it passing.
std::string extension_of_nbytes(std::size_t nbytes) {
    // The length of a document whose pad is empty. Padding with `nbytes - frame_nbytes` 'p'
    // characters makes the whole document exactly `nbytes` long, so `nbytes` must be at least this
    // frame length.
    const std::size_t frame_nbytes = scheduler_extension_text(R"({"pad":""})").size();
    return scheduler_extension_text(R"({"pad":")" + std::string(nbytes - frame_nbytes, 'p') + "\"}");
}

// A file far over its cap is refused in its place in the check order, having been read no
// further than one byte past the cap: read whole, 20 GB of holes would take minutes and as
// much memory. An over-cap extension is refused only after the clock and mass checks.
TEST(KestrineInputCaps, ASchedulerExtensionIsReadNoFurtherThanItsCap) {
    // 20 << 30 = 21474836480 bytes.
    constexpr std::uint64_t huge_nbytes = std::uint64_t{20} << 30;
    const std::string over_cap = "kestrine: KZ3 scheduler extension length is outside its v1 cap\n";
    // `word` 0 is the "build" word itself, so it serves as "override nothing". The two 20 GB cases
    // with a bad clock or mass get that clock or mass error, not the cap error, which places the
    // extension cap after those checks. 65536 bytes pass the cap and the run reaches the arena,
    // while 65537 bytes are refused.
    const struct Case {
        std::string name;
        std::uint64_t sparse_nbytes;  // 0: the canonical bytes instead
        std::string canonical;
        std::size_t word;
        std::string value;
        std::string err;
    } cases[] = {
        {"20 GB", huge_nbytes, "", 0, "", over_cap},
        {"20 GB, model time off", huge_nbytes, "", 6, "8000000000000000",
         "kestrine: KZ3 model time does not equal completed_large_steps * dt at the safe boundary\n"},
        {"20 GB, mass zero", huge_nbytes, "", 7, "0000000000000000",
         "kestrine: KZ3 mass1 ledger must be finite and positive\n"},
        {"one byte over", 0, extension_of_nbytes(65537), 0, "", over_cap},
        {"at the cap", 0, extension_of_nbytes(65536), 0, "", "kestrine: could not inspect KZ3 raw arena "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildCommand command;
        // For the sparse cases `canonical` is empty. resize_file then extends the file with a
        // hole, so it reports 20 GB of length without storing that much on disk.
        write_file_bytes(command.dir / "x.json", c.canonical);
        if (c.sparse_nbytes != 0) fs::resize_file(command.dir / "x.json", c.sparse_nbytes);
        if (c.word != 0) command.words[c.word] = c.value;
        const ProgramRun run = road_kestrine(command.words);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
        EXPECT_FALSE(fs::exists(command.dir / "out.cm1fcp"));
    }
}

// A source identities document over its cap is refused by its size, before any of it is
// read, by each form that takes one.
TEST(KestrineInputCaps, ASourceIdentitiesDocumentOverItsCapIsNeverRead) {
    const struct Case {
        std::uint64_t nbytes;
        std::string shown;
    } sizes[] = {{std::uint64_t{20} << 30, "21474836480"}, {1048577, "1048577"}};
    for (const Case& size : sizes) {
        BuildCommand command;
        write_file_bytes(command.dir / "s.json", "");
        // A sparse file, so its size is known without writing any content.
        fs::resize_file(command.dir / "s.json", size.nbytes);
        std::vector<std::string> build = command.words;
        build.push_back("s.json");
        // The checkpoint path "c" does not exist in the directory. Getting the size message rather
        // than a checkpoint error shows the identities size is checked before the checkpoint is
        // opened.
        const std::string sha(64, 'a');
        // The same oversized document is given to build, inspect and restore, and each must refuse
        // it with the same message.
        for (const std::vector<std::string>& words :
             {build, std::vector<std::string>{"inspect", "c", sha, sha, sha, "s.json"},
              std::vector<std::string>{"restore", "c", "out", sha, sha, sha, "s.json"}}) {
            SCOPED_TRACE(words[0] + " " + size.shown);
            const ProgramRun run = road_kestrine(words, command.dir.path);
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "kestrine: I/O error: could not read source identities s.json: file has " + size.shown +
                                   " bytes; the limit is 1048576\n");
        }
        EXPECT_FALSE(fs::exists(command.dir / "out.cm1fcp"));
        // Neither build's checkpoint nor restore's destination may be created.
        EXPECT_FALSE(fs::exists(command.dir / "out"));
    }
}

// A small checkpoint sealed through the library, then inspected and restored by the program.
struct SealedSmall {
    // Members are initialised in declaration order. `published` therefore runs after `dir` and
    // `checkpoint` exist, writing c.cm1fcp inside `dir`.
    TempDir dir;
    SmallCheckpoint checkpoint = small_checkpoint();
    PublishedForecastArtifact published = publish_for_test(dir / "c.cm1fcp", checkpoint);
    // Contract, artifact and manifest digests, in the order inspect and restore take them after
    // their paths.
    std::vector<std::string> digests() const {
        return {published.contract_sha256, published.artifact_sha256, checkpoint.manifest_sha256};
    }
};

TEST(KestrineInspectRestore, PrintReceiptsAndPublishOnce) {
    SealedSmall sealed;
    const std::vector<std::string> d = sealed.digests();
    const std::string input = (sealed.dir / "c.cm1fcp").string();
    // Inspect succeeds only with all three digests matching, and prints the receipt JSON.
    const ProgramRun inspect = road_kestrine({"inspect", input, d[0], d[1], d[2]});
    ASSERT_EQ(inspect.exit_status, 0) << inspect.err;
    EXPECT_EQ(inspect.out, forecast_receipt_json(sealed.published) + "\n");

    // The checkpoint was sealed with the default legacy identities. Offering the f02 identities
    // instead makes inspect refuse the product manifest.
    write_file_bytes(sealed.dir / "f02.json", source_identities_document(f02_roi_source_identities()));
    const ProgramRun f02 = road_kestrine({"inspect", input, d[0], d[1], d[2], (sealed.dir / "f02.json").string()});
    EXPECT_EQ(f02.err, "kestrine: KZ3 checkpoint product manifest differs from the independent expectation\n");

    // A bare name restores into the working directory; "out/" names the same directory as "out".
    const ProgramRun bare = road_kestrine({"restore", input, "out", d[0], d[1], d[2]}, sealed.dir.path);
    ASSERT_EQ(bare.exit_status, 0) << bare.err;
    // Restore prints exactly the receipt it writes to receipt.json.
    EXPECT_EQ(bare.out, read_file_bytes(sealed.dir / "out" / "receipt.json") + "\n");
    // The restored carriers file holds the same bytes as the frame's raw arena.
    EXPECT_EQ(read_file_bytes(sealed.dir / "out" / "kz3-carriers.f32le"), raw_arena_bytes(sealed.checkpoint.frame));
    // "out" now exists, so "out/" is refused as a replacement of it rather than treated as a new
    // name.
    const ProgramRun slash = road_kestrine({"restore", input, "out/", d[0], d[1], d[2]}, sealed.dir.path);
    EXPECT_EQ(slash.err, "kestrine: refusing to replace KZ3 restore destination out/\n");
    // The refused restore leaves no staging entry next to "out".
    EXPECT_EQ(directory_listing(sealed.dir.path), (std::vector<std::string>{"c.cm1fcp", "f02.json", "out"}));
}

TEST(KestrineInspectRestore, AnUnwritableParentLeavesNothing) {
    SealedSmall sealed;
    const std::vector<std::string> d = sealed.digests();
    fs::create_directory(sealed.dir / "locked");
    // The directory is readable and searchable but not writable, so creating "out" inside it
    // fails.
    fs::permissions(sealed.dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> command{program_path("kestrine").string(),
                                     "restore",
                                     (sealed.dir / "c.cm1fcp").string(),
                                     (sealed.dir / "locked" / "out").string(),
                                     d[0],
                                     d[1],
                                     d[2]};
    // Permissions do not bind root: run as the unmapped user of a fresh user namespace.
    if (::geteuid() == 0) {
        NIMBREL_REQUIRE_PEER("unshare");
        // unshare -U runs kestrine without root's override of permissions.
        command.insert(command.begin(), {find_on_path("unshare"), "-U"});
    }
    // command[0] is either kestrine or unshare, and the rest are its arguments.
    const ProgramRun run = run_program(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
    // Write permission is restored before any check or skip, so the temporary directory can still
    // be removed afterwards.
    fs::permissions(sealed.dir / "locked", fs::perms::owner_all);
    // A failure of unshare itself, rather than of kestrine, skips the test.
    if (run.err.starts_with("unshare:")) GTEST_SKIP() << run.err;
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "kestrine: I/O error: Permission denied (os error 13)\n");
    // Nothing, not even a partial destination, may be left in the locked directory.
    EXPECT_TRUE(fs::is_empty(sealed.dir / "locked"));
}

TEST(KestrineInspectRestore, AFullFileSystemLeavesNeitherStagingNorDestination) {
    NIMBREL_REQUIRE_PEER("unshare");
    TempDir dir;
    // A larger selection than the default crop, so restoring it runs out of space on the 1 MiB
    // tmpfs that the script mounts.
    const SmallCheckpoint checkpoint =
        small_checkpoint({0, 0, 20, 20, CheckpointProfile::wsm6, CaptureAdmission::bounded_corrected_real_proof});
    const PublishedForecastArtifact published = publish_for_test(dir / "c.cm1fcp", checkpoint);
    fs::create_directory(dir / "small");
    // The tmpfs lives in a private mount namespace, so it vanishes with the shell; the listing
    // is taken inside.
    const std::string script =
        "mount -t tmpfs -o size=1m none \"$1\" || exit 77\n"
        "\"$2\" restore \"$3\" \"$1/out\" \"$4\" \"$5\" \"$6\"; echo \"status=$?\"\n"
        "ls -A \"$1\"\n";
    const ProgramRun run = run_program(
        find_on_path("unshare"), {"-Urm", "/bin/sh", "-c", script, "sh", (dir / "small").string(),
                                  program_path("kestrine").string(), (dir / "c.cm1fcp").string(),
                                  published.contract_sha256, published.artifact_sha256, checkpoint.manifest_sha256});
    // Either unshare or the mount was refused, so the environment cannot host the test.
    if (run.exit_status == 77 || run.err.find("unshare:") != std::string::npos) {
        GTEST_SKIP() << "no private tmpfs here: " << run.err;
    }
    // ls -A printed nothing after the status line, so the tmpfs was left empty: no staging and no
    // destination.
    EXPECT_EQ(run.out, "status=2\n");
    EXPECT_EQ(run.err, "kestrine: I/O error: No space left on device (os error 28)\n");
}

}  // namespace
