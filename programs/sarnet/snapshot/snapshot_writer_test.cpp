/*
 * Tests the snapshot writer and the sarnet snapshot commands against the files they leave on disk.
 * Receipts are checked against the bytes read back, and refused targets against a directory
 * listing taken before and after, so nothing may be replaced or left behind. Faults such as a file
 * size limit or a refused directory open run in a child process, and the timing switch runs in a
 * probe process, so neither changes the test process. Race, bare-name and full-file-system cases
 * run the built program as separate processes and judge it by exit status, stderr text and the
 * files that remain.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "base/atomic_publish.h"
#include "sha256/sha256.h"
#include "snapshot/snapshot_receipt.h"
#include "snapshot/snapshot_test_support.h"
#include "test_support/fault_injection.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Names of the entries directly in dir, sorted so that comparisons do not depend on the order the
// directory is read in; subdirectories are not entered.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A history snapshot of the shared state written to target; used where only success or the refusal
// text matters.
Result<SnapshotReceipt> write_history(const std::string& target) {
    return write_snapshot(SnapshotKind::history, shared_scientific_state(), target);
}

TEST(WriteSnapshot, ReceiptsNameTheFileWritten) {
    const TempDir dir;
    const struct {
        SnapshotKind kind;
        std::string_view name;
        std::uint64_t arrays, payload_nbytes;
        std::string_view kind_word, capability;
    } rows[] = {
        {SnapshotKind::checkpoint, "a.cm1ckpt", 25, 50932572, "checkpoint", "startup-post-getset-state-only"},
        {SnapshotKind::history, "a.cm1hist", 19, 30088652, "history", "observational-post-getset-history-only"},
    };
    // Both kinds are written into the same directory, and each receipt is checked against the file
    // read back, so its size and artifact digest describe the published bytes and not only the
    // encoding. The JSON is only searched for its kind and capability members.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path target = dir / row.name;
        const Result<SnapshotReceipt> receipt = write_snapshot(row.kind, shared_scientific_state(), target.string());
        ASSERT_TRUE(receipt.has_value()) << receipt.error();
        const std::string file = read_file_bytes(target);
        EXPECT_EQ(receipt->array_count, row.arrays);
        EXPECT_EQ(receipt->payload_nbytes, row.payload_nbytes);
        EXPECT_EQ(receipt->artifact_nbytes, file.size());
        EXPECT_EQ(receipt->artifact_sha256, sha256_hex(file));
        const std::string json = snapshot_receipt_json(*receipt);
        EXPECT_NE(json.find("\"kind\":\"" + std::string(row.kind_word) + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"capability\":\"" + std::string(row.capability) + "\""), std::string::npos) << json;
    }
    // Exactly the two targets remain, so neither write left a temporary beside them.
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"a.cm1ckpt", "a.cm1hist"}));
}

TEST(SnapshotReceiptJson, WritesTheElevenMembersCanonically) {
    // Positional order: artifact, header and payload digests, then artifact size, payload size,
    // array count and kind, as the JSON shows under each key. Keys come out sorted with no
    // whitespace; schema, capability, snapshot_schema and the contract text are not receipt
    // fields, so they are fixed or follow from kind.
    const SnapshotReceipt receipt{
        std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), 30095602, 30088652, 19,
        SnapshotKind::history};
    EXPECT_EQ(snapshot_receipt_json(receipt),
              "{\"arrays\":19,\"artifact_nbytes\":30095602,\"artifact_sha256\":\"" + std::string(64, 'a') +
                  "\",\"atomic_write_contract\":\"create-new same-directory temporary file, write_all, sync_all, "
                  "create-new hard-link publish, unlink owned temporary; target is never overwritten\","
                  "\"capability\":\"observational-post-getset-history-only\",\"header_sha256\":\"" +
                  std::string(64, 'b') + "\",\"kind\":\"history\",\"payload_nbytes\":30088652,\"payload_sha256\":\"" +
                  std::string(64, 'c') +
                  "\",\"schema\":\"nimbrel-cm1.vorn-snapshot-receipt/v1\",\"snapshot_schema\":\"nimbrel-cm1.history/"
                  "post-getset-observational-v1\"}");
}

// Every refused target leaves what was there as it was and no temporary behind.
TEST(WriteSnapshot, NeverReplacesAnythingAndLeavesNoTemporary) {
    const TempDir dir;
    write_file_bytes(dir / "existing", "keep");
    write_file_bytes(dir / "plain", "");
    fs::create_directory(dir / "subdir");
    fs::create_symlink(dir / "existing", dir / "link-to-existing");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory_symlink(dir / "subdir", dir / "link-to-subdir");
    // Taken after the setup, so the final comparison shows that no refused case added, removed or
    // renamed an entry.
    const std::vector<std::string> before = listing(dir.path);
    const std::string d = dir.path.string();
    const std::string exists = "snapshot output already exists and will not be overwritten: ";
    // Anything that exists is refused, a dangling link and a directory included. A missing parent
    // cannot be inspected, and a parent that is a plain file or a link to a directory is not a
    // directory. The last two pass these checks and are refused by the publish itself, still with
    // nothing written.
    const struct {
        std::string target, message;
    } cases[] = {
        {d + "/existing", exists + d + "/existing"},
        {d + "/subdir", exists + d + "/subdir"},
        {d + "/link-to-existing", exists + d + "/link-to-existing"},
        {d + "/dangling", exists + d + "/dangling"},
        {d + "/subdir/.", exists + d + "/subdir/."},
        {d + "/subdir/..", exists + d + "/subdir/.."},
        {"/", exists + "/"},
        {"", "snapshot output has no parent directory: "},
        {d + "/missing/out.cm1hist",
         "cannot inspect snapshot output directory " + d + "/missing: No such file or directory (os error 2)"},
        {d + "/missing/..",
         "cannot inspect snapshot output directory " + d + "/missing: No such file or directory (os error 2)"},
        {d + "/plain/out.cm1hist", "snapshot output parent is not a directory: " + d + "/plain"},
        {d + "/plain/..", "snapshot output parent is not a directory: " + d + "/plain"},
        {d + "/link-to-subdir/out.cm1hist", "snapshot output parent is not a directory: " + d + "/link-to-subdir"},
        {d + "/missing/.",
         "atomic snapshot publish to " + d +
             "/missing/. failed without overwriting the target: No such file or directory (os error 2)"},
        {d + "/new/", "atomic snapshot publish to " + d +
                          "/new/ failed without overwriting the target: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Result<SnapshotReceipt> written = write_history(c.target);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), c.message);
    }
    // Beyond the listing: the subdirectory stays empty, the file keeps its content and the
    // dangling link still points where it did, so nothing was written through a link.
    EXPECT_EQ(listing(dir.path), before);
    EXPECT_TRUE(fs::is_empty(dir / "subdir"));
    EXPECT_EQ(read_file_bytes(dir / "existing"), "keep");
    EXPECT_EQ(fs::read_symlink(dir / "dangling"), dir / "nowhere");
}

TEST(WriteSnapshot, StepsOverAStaleTemporary) {
    const TempDir dir;
    // A file is planted under a temporary name built from this process's id before the write; it
    // must succeed and leave that file with its old content, so an occupied temporary name is
    // neither reused nor removed.
    const std::string stale = publish_temporary_name("s.cm1hist", ::getpid(), next_publish_temporary_attempt());
    write_file_bytes(dir / stale, "stale");
    ASSERT_TRUE(write_history((dir / "s.cm1hist").string()).has_value());
    EXPECT_EQ(read_file_bytes(dir / stale), "stale");
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{stale, "s.cm1hist"}));
}

// A write that fails leaves no target; a directory sync that fails after the link is
// reported although the complete file is in place. No temporary is left either way.
TEST(WriteSnapshot, RemovesItsTemporaryWhenALaterStepFails) {
    // file_size_limit makes the write itself fail, so no target may appear; directory_sync_refused
    // fails only after the link, so the target is complete yet the call still reports failure.
    enum class Fault { file_size_limit, directory_sync_refused };
    const struct {
        Fault fault;
        std::string_view error_text;
        bool is_target_complete;
    } cases[] = {
        {Fault::file_size_limit, "File too large (os error 27)", false},
        {Fault::directory_sync_refused, "Permission denied (os error 13)", true},
    };
    const ScientificState& state = shared_scientific_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_text);
        const TempDir dir;
        const std::string target = (dir / "out.cm1hist").string();
        // Runs in a child so that the ignored signal, the lowered limit and the refused directory
        // opens do not reach later tests; the lambda's result is what holds_in_child reports.
        EXPECT_TRUE(holds_in_child([&] {
            if (c.fault == Fault::file_size_limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                // 4096 bytes is far below the snapshot's size, so the write stops partway.
                const rlimit small{4096, 4096};
                ::setrlimit(RLIMIT_FSIZE, &small);
            } else {
                refuse_directory_opens();
            }
            const Result<SnapshotReceipt> written = write_snapshot(SnapshotKind::history, state, target);
            return !written.has_value() &&
                   written.error() == "atomic snapshot publish to " + target +
                                          " failed without overwriting the target: " + std::string(c.error_text);
        }));
        if (c.is_target_complete) {
            EXPECT_EQ(listing(dir.path), std::vector<std::string>{"out.cm1hist"});
            // The file left after a failed directory sync still reads back as a valid history
            // snapshot.
            EXPECT_TRUE(read_snapshot(SnapshotKind::history, target).has_value());
        } else {
            EXPECT_TRUE(fs::is_empty(dir.path));
        }
    }
}

// The timing switch is decided once per process, so the write runs in a probe process of
// its own: whatever ran before in this one cannot decide it, and this one's environment
// stays as it was.
TEST(WriteSnapshot, RecordsWriteFsyncAndLinkWhenTimed) {
    const TempDir dir;
    const std::string target = (dir / "t.cm1hist").string();
    // The probe writes target with timing on; the expected output is the file size, then one line
    // each for the write, the fsync and the link with their byte counts.
    const ProgramRun run = run_program(SNAPSHOT_PUBLISH_PROBE, {target}, {}, {"NIMBREL_CM1_PUBLISH_TIMING=1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string nbytes = std::to_string(fs::file_size(target));
    EXPECT_EQ(run.out, nbytes + "\nwrite " + nbytes + "\nfsync " + nbytes + "\nlink 0\n");
}

// Runs the built sarnet with the given arguments, environment and working directory; stdin stays
// empty.
ProgramRun sarnet(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const fs::path& working_dir = {}) {
    return run_program(program_path("sarnet"), args, {}, env, working_dir);
}

TEST(SarnetSnapshotCommands, TimingSwitchChangesNoByte) {
    const TempDir dir;
    std::string first_receipt, first_file;
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{}, {"NIMBREL_CM1_PUBLISH_TIMING=0"}, {"NIMBREL_CM1_PUBLISH_TIMING=1"}}) {
        // Names each target from the environment: no entry gives c0, while
        // "NIMBREL_CM1_PUBLISH_TIMING=0" gives c1 plus the text after its 27-character prefix, so
        // c10; the last run gives c11.
        const fs::path target = dir / ("c" + std::to_string(env.size()) + (env.empty() ? "" : env[0].substr(27)));
        const ProgramRun run = sarnet({"checkpoint-scientific", target.string()}, env);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // The first run sets the reference; each later run must print the same receipt and write
        // the same bytes.
        if (first_receipt.empty()) {
            first_receipt = run.out;
            first_file = read_file_bytes(target);
            continue;
        }
        EXPECT_EQ(run.out, first_receipt);
        EXPECT_EQ(read_file_bytes(target), first_file);
    }
}

TEST(SarnetSnapshotCommands, WritesABareNameIntoTheCurrentDirectory) {
    const TempDir dir;
    // A name with no directory part is written into the working directory the program runs in.
    const ProgramRun written = sarnet({"history-scientific", "bare.cm1hist"}, {}, dir.path);
    ASSERT_EQ(written.exit_status, 0) << written.err;
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"bare.cm1hist"});
    const ProgramRun verified = sarnet({"verify-history", "bare.cm1hist"}, {}, dir.path);
    EXPECT_EQ(verified.exit_status, 0) << verified.err;
    EXPECT_EQ(verified.out, written.out);
    // A second write to the same name is refused with exit status 2 and the existing file stays.
    const ProgramRun again = sarnet({"history-scientific", "bare.cm1hist"}, {}, dir.path);
    EXPECT_EQ(again.exit_status, 2);
    EXPECT_EQ(again.err, "sarnet: snapshot output already exists and will not be overwritten: bare.cm1hist\n");
}

TEST(SarnetSnapshotCommands, OneOfTwoRacingWritersWins) {
    const TempDir dir;
    const std::string target = (dir / "race.cm1ckpt").string();
    ProgramRun runs[2];
    {
        // Each thread runs its own sarnet process against one target; both jthreads join when the
        // block ends, before any result is read.
        std::jthread a([&] { runs[0] = sarnet({"checkpoint-scientific", target}); });
        std::jthread b([&] { runs[1] = sarnet({"checkpoint-scientific", target}); });
    }
    // Takes runs[0] as the winner if it succeeded, otherwise runs[1]; the assert then requires
    // that the chosen run did succeed.
    const int winner = runs[0].exit_status == 0 ? 0 : 1;
    const ProgramRun& lost = runs[1 - winner];
    ASSERT_EQ(runs[winner].exit_status, 0) << runs[winner].err;
    EXPECT_EQ(lost.exit_status, 2);
    // The loser is refused either by the existence check or, if both passed it, by the exclusive
    // hard-link publish with EEXIST.
    EXPECT_TRUE(lost.err == "sarnet: snapshot output already exists and will not be overwritten: " + target + "\n" ||
                lost.err == "sarnet: atomic snapshot publish to " + target +
                                " failed without overwriting the target: File exists (os error 17)\n")
        << lost.err;
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{"race.cm1ckpt"});
    // The single remaining file restores and prints the winner's receipt, so it holds the winner's
    // complete checkpoint.
    const ProgramRun verified = sarnet({"restore-checkpoint", target});
    EXPECT_EQ(verified.exit_status, 0) << verified.err;
    EXPECT_EQ(verified.out, runs[winner].out);
}

TEST(SarnetSnapshotCommands, AFullFileSystemLeavesNothing) {
    // Needs unshare: -Urm gives the shell its own user and mount namespaces, so it may mount a
    // tmpfs without privileges.
    NIMBREL_REQUIRE_PEER("unshare");
    const TempDir dir;
    fs::create_directory(dir / "small");
    // The tmpfs lives in a private mount namespace and vanishes with the shell; the listing
    // is taken inside.
    const std::string script =
        "mount -t tmpfs -o size=1m none \"$1\" || exit 77\n"
        "\"$2\" checkpoint-scientific \"$1/out.cm1ckpt\"; echo \"status=$?\"\n"
        "ls -A \"$1\"\n";
    // "sh" becomes $0, so $1 is the directory to mount over and $2 the program; status 77 means
    // the mount failed.
    const ProgramRun run =
        run_program(find_on_path("unshare"),
                    {"-Urm", "/bin/sh", "-c", script, "sh", (dir / "small").string(), program_path("sarnet").string()});
    if (run.exit_status == 77 || run.err.find("unshare:") != std::string::npos) {
        GTEST_SKIP() << "no private tmpfs here: " << run.err;
    }
    // After the status line, ls -A prints nothing, so the full file system was left with no target
    // and no temporary.
    EXPECT_EQ(run.out, "status=2\n");
    EXPECT_EQ(run.err,
              "sarnet: atomic snapshot publish to " + (dir / "small").string() +
                  "/out.cm1ckpt failed without overwriting the target: No space left on device (os error 28)\n");
}

}  // namespace
