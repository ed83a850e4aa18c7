/*
 * Tests build_restart_artifact on a small fixture restart that small_restart writes into a
 * temporary directory, with its inputs already filled in. A good build is compared with a Python
 * oracle's receipt, read back by an independent container reader, and rebuilt to show that the
 * same inputs give the same bytes. A table of one-field changes shows the edges each check
 * accepts. A second table breaks one input per row and checks three things: the exact refusal
 * text, which of the ordered checks reports first, and that the directory is unchanged. The last
 * tests cover an arena buffer the host will not give and the overflow rules of
 * restart_arena_nbytes.
 */
#include "cartesian_restart/restart_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cartesian_restart/restart_contract.h"
#include "restart_test_documents.h"
#include "sha256/sha256.h"
#include "test_support/fault_injection.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds an upper-case RAW_SHA, which the form check must refuse. Each char goes through unsigned
// char because std::toupper is undefined for negative values other than EOF.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(BuildRestartArtifact, SealsTheArenaAsTheOracleSaysAndTwiceTheSame) {
    // The oracle and the container reader below both run as Python programs.
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    SmallRestart restart = small_restart(dir.path);
    const Result<RestartBuildResult> built = build_restart_artifact(restart.inputs);
    ASSERT_TRUE(built.has_value()) << built.error();
    const std::string receipt = restart_receipt_json(*built);
    // The oracle gives three documents from the same inputs; only the first, the receipt, is
    // compared here.
    const std::vector<std::string> oracle = oracle_documents(dir.path, restart.inputs);
    ASSERT_EQ(oracle.size(), 3u);
    EXPECT_EQ(receipt, oracle[0]);
    // The published digest must be the SHA-256 of the file as it lies on disk.
    EXPECT_EQ(built->published.artifact_sha256, sha256_hex(read_file_bytes(dir / "restart.cm1fcp")));
    // 56 bytes is 14 binary32 words, the total that the fixture inventory's two carriers declare.
    EXPECT_EQ(built->raw_arena_nbytes, 56u);
    EXPECT_EQ(built->carrier_count, 2u);  // one of them "<f8"

    // The independent container reader takes the artifact apart and agrees on every digest.
    const ProgramRun read = run_python({FORECAST_ARTIFACT_ORACLE, "read", "checkpoint", restart.inputs.output_path});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    // The reader's output is only searched, so each digest must appear somewhere in it.
    EXPECT_NE(read.out.find(built->published.artifact_sha256), std::string::npos);
    EXPECT_NE(read.out.find(built->published.payload_sha256), std::string::npos);
    EXPECT_NE(read.out.find(built->published.contract_sha256), std::string::npos);

    // The payload's arrays are the arena's words as they stood, NaN payloads, -0 and
    // subnormals included.
    const std::string artifact = read_file_bytes(dir / "restart.cm1fcp");
    // The file ends with the payload's tail: the arena bytes, the inventory bytes and the
    // scheduler text, joined with nothing altered or padded.
    EXPECT_NE(artifact.find(restart.arena + restart.inputs.inventory.bytes + small_scheduler_text), std::string::npos);
    EXPECT_TRUE(artifact.ends_with(restart.arena + restart.inputs.inventory.bytes + small_scheduler_text));

    // A second build from identical inputs to another path must match byte for byte, so nothing in
    // the artifact depends on the output path or the time of the build.
    restart.inputs.output_path = (dir / "again.cm1fcp").string();
    const Result<RestartBuildResult> again = build_restart_artifact(restart.inputs);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(read_file_bytes(dir / "again.cm1fcp"), artifact);
    EXPECT_EQ(restart_receipt_json(*again), receipt);
    // Only the two artifacts join the three fixture files, so no temporary or partial file
    // outlives a build.
    EXPECT_EQ(directory_listing(dir.path), (std::vector<std::string>{"again.cm1fcp", "inventory.json", "raw.f32le",
                                                                     "restart.cm1fcp", "scheduler.json"}));
}

// The boundary time is step * dt in binary64, compared by bits; the counters, dry mass
// and domain locations accept what a running model can hold.
TEST(BuildRestartArtifact, AcceptsTheEdgesOfEveryCheck) {
    // One directory holds all cases, so each case gets its own output name (below); the refusal
    // table shows that an existing output is refused.
    TempDir dir;
    const struct {
        std::string_view name;
        std::function<void(RestartBuildInputs&)> change;
    } cases[] = {
        {"step 1200, dt 0.5, time 600.0",
         [](RestartBuildInputs& in) {
             // The clock fields are step, model-time bits, then dt bits. 1200 * 0.5 is exactly
             // 600.0, so the model time matches by bits.
             in.clock = {1200, 0x4082c00000000000, 0x3fe0000000000000};
         }},
        // 2^53 + 1 rounds to 2^53 on its way to binary64.
        {"step 2^53+1, dt 1.0, time 2^53",
         [](RestartBuildInputs& in) {
             // The step 9007199254740993 becomes 2^53 when converted to binary64, and 2^53 * 1.0
             // is 2^53, so time bits of 2^53 are accepted.
             in.clock = {9007199254740993u, 0x4340000000000000, 0x3ff0000000000000};
         }},
        {"smallest positive subnormal dry mass", [](RestartBuildInputs& in) { in.mass1_f64_bits = 1; }},
        {"zero and negative domain locations",
         [](RestartBuildInputs& in) {
             // Domain locations need only be finite: +0 and a negative finite value both pass.
             in.domainlocx_f64_bits = 0;
             in.domainlocy_f64_bits = 0xffefffffffffffff;
         }},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmallRestart restart = small_restart(dir.path);
        c.change(restart.inputs);
        // Both counters must equal the clock step, so they follow each changed clock.
        restart.inputs.physics_step = restart.inputs.solve3_step = restart.inputs.clock.step;
        restart.inputs.output_path = (dir / ("ok-" + std::to_string(k++) + ".cm1fcp")).string();
        const Result<RestartBuildResult> built = build_restart_artifact(restart.inputs);
        // EXPECT rather than ASSERT, so that every case runs and reports.
        EXPECT_TRUE(built.has_value()) << built.error();
    }
}

// One refusal row. change breaks the inputs or the directory before the build runs. message gives
// the expected text after that change, because some texts name paths or digests. after_size_check,
// when set, runs inside the build after the arena size check.
struct BuildRefusal {
    std::string_view name;
    std::function<void(RestartBuildInputs&, const fs::path& dir)> change;
    std::function<std::string(const RestartBuildInputs&, const fs::path& dir)> message;
    std::function<void(const fs::path& dir)> after_size_check = {};
};

// Wraps a fixed message that ignores the inputs and the directory.
std::function<std::string(const RestartBuildInputs&, const fs::path&)> says(std::string message) {
    return [message](const RestartBuildInputs&, const fs::path&) { return message; };
}

// Each row breaks one input, plus, where it shows the order, inputs checked later; the
// first failing check is the one reported and nothing is left on disk.
TEST(BuildRestartArtifact, RefusesTheFirstFailingCheckAndLeavesNothing) {
    const std::string step_zero =
        "a Cartesian restart requires at least one completed large step; capturing at step zero would persist the "
        "initialized source state under a forecast clock";
    const std::string model_time =
        "Cartesian restart model time does not equal completed_large_steps * dt at the safe boundary";
    const std::string counters =
        "Cartesian restart requires the physics and solve3 counters to stand at the completed large step; anywhere "
        "else the carriers mix two model times";
    const std::string dry_mass = "Cartesian restart dry-mass reference must be finite and positive";
    const std::string not_regular = "Cartesian raw arena must be a regular non-symlink file";
    // The fixture arena lies at raw.f32le in each case's directory.
    const auto arena_file = [](const fs::path& dir) { return dir / "raw.f32le"; };
    const BuildRefusal cases[] = {
        {"upper-case RAW_SHA, before the arena is opened",
         [](RestartBuildInputs& in, const fs::path& dir) {
             // Three faults in one row, so the RAW_SHA form has to be checked before the clock and
             // before the arena is opened.
             in.raw_sha256 = upper(in.raw_sha256);
             in.raw_arena_path = (dir / "missing").string();
             in.clock.step = 0;
         },
         says("expected Cartesian arena SHA-256 must be 64 lower-case hexadecimal characters")},
        {"short RAW_SHA", [](RestartBuildInputs& in, const fs::path&) { in.raw_sha256.pop_back(); },
         says("expected Cartesian arena SHA-256 must be 64 lower-case hexadecimal characters")},
        {"step zero, with the counters off too",
         [](RestartBuildInputs& in, const fs::path&) {
             // Step zero is reported even though physics_step is also off, so the step-zero check
             // comes before the counter check.
             in.clock = {0, 0, 0x3fb999999999999a};
             in.physics_step = 7;
         },
         says(step_zero)},
        {"dt zero", [](RestartBuildInputs& in, const fs::path&) { in.clock.dt_f64_bits = 0; },
         says("Cartesian restart dt must be finite and positive")},
        {"dt negative", [](RestartBuildInputs& in, const fs::path&) { in.clock.dt_f64_bits = 0xbfb999999999999a; },
         says("Cartesian restart dt must be finite and positive")},
        {"dt infinite", [](RestartBuildInputs& in, const fs::path&) { in.clock.dt_f64_bits = 0x7ff0000000000000; },
         says("Cartesian restart dt must be finite and positive")},
        {"model time 0.3 where 3 * 0.1 is 0.30000000000000004",
         [](RestartBuildInputs& in, const fs::path&) { in.clock.model_time_f64_bits = 0x3fd3333333333333; },
         says(model_time)},
        {"model time exactly 2^53+1 where the step rounds to 2^53",
         [](RestartBuildInputs& in, const fs::path&) {
             // These model-time bits are one above those of 2^53, while the step's product rounds
             // to 2^53, so the bits differ.
             in.clock = {9007199254740993u, 0x4340000000000001, 0x3ff0000000000000};
             in.physics_step = in.solve3_step = in.clock.step;
         },
         says(model_time)},
        {"physics step one below", [](RestartBuildInputs& in, const fs::path&) { in.physics_step = 2; },
         says(counters)},
        {"solve3 step one above", [](RestartBuildInputs& in, const fs::path&) { in.solve3_step = 4; }, says(counters)},
        {"dry mass +0", [](RestartBuildInputs& in, const fs::path&) { in.mass1_f64_bits = 0; }, says(dry_mass)},
        {"dry mass -0", [](RestartBuildInputs& in, const fs::path&) { in.mass1_f64_bits = 0x8000000000000000; },
         says(dry_mass)},
        {"dry mass -1", [](RestartBuildInputs& in, const fs::path&) { in.mass1_f64_bits = 0xbff0000000000000; },
         says(dry_mass)},
        {"dry mass NaN", [](RestartBuildInputs& in, const fs::path&) { in.mass1_f64_bits = 0x7ff8000000000000; },
         says(dry_mass)},
        {"domainlocx infinite, domainlocy too",
         [](RestartBuildInputs& in, const fs::path&) {
             // Both locations are bad but x is the one reported, so domainlocx is checked before
             // domainlocy.
             in.domainlocx_f64_bits = 0xfff0000000000000;
             in.domainlocy_f64_bits = 0x7ff8000000000000;
         },
         says("Cartesian restart domainlocx_m must be finite; cm1.F:3512-3513 integrates it once per large step")},
        {"domainlocy NaN", [](RestartBuildInputs& in, const fs::path&) { in.domainlocy_f64_bits = 0x7ff8000000000001; },
         says("Cartesian restart domainlocy_m must be finite; cm1.F:3512-3513 integrates it once per large step")},
        {"scheduler blob not a scheduler",
         [](RestartBuildInputs& in, const fs::path&) { in.scheduler_bytes = R"({"schema":"x"})"; },
         [](const RestartBuildInputs& in, const fs::path&) {
             // The expected text comes from parse_scheduler_blob itself, so the build passes the
             // parser's refusal on unchanged.
             return parse_scheduler_blob(in.scheduler_bytes).error();
         }},
        {"scheduler blob one byte past its cap",
         [](RestartBuildInputs& in, const fs::path&) { in.scheduler_bytes.assign(1048577, ' '); },
         says("Cartesian restart scheduler blob length is outside its v1 cap")},
        {"inventory the contract refuses, with a missing arena",
         [](RestartBuildInputs& in, const fs::path& dir) {
             // The contract refusal wins over a missing arena, so the contract is derived before
             // the arena is inspected.
             in.inventory =
                 *parse_restart_inventory(inventory_text({{"carriers", "[" + carrier_text("<f4", "Th", "[2]") + "]"}}));
             in.raw_arena_path = (dir / "missing").string();
         },
         says(R"(array carrier name "Th" must begin with an ASCII lowercase letter)")},
        {"missing arena",
         [](RestartBuildInputs& in, const fs::path& dir) { in.raw_arena_path = (dir / "missing").string(); },
         [](const RestartBuildInputs&, const fs::path& dir) {
             // The message carries the operating system's error text for the missing path.
             return "could not inspect Cartesian raw arena " + (dir / "missing").string() +
                    ": No such file or directory (os error 2)";
         }},
        {"arena behind a symbolic link",
         [&](RestartBuildInputs& in, const fs::path& dir) {
             // A link to the real, valid arena is still refused, so the path is not followed.
             fs::create_symlink(arena_file(dir), dir / "link");
             in.raw_arena_path = (dir / "link").string();
         },
         says(not_regular)},
        {"arena a directory",
         [&](RestartBuildInputs& in, const fs::path& dir) {
             fs::create_directory(dir / "folder");
             in.raw_arena_path = (dir / "folder").string();
         },
         says(not_regular)},
        {"arena a FIFO, never waited on",
         [&](RestartBuildInputs& in, const fs::path& dir) {
             // Opening a FIFO for reading would block until a writer appears, so the test finishes
             // only if the file type is refused before any open.
             ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
             in.raw_arena_path = (dir / "fifo").string();
         },
         says(not_regular)},
        {"arena one byte short",
         [&](RestartBuildInputs&, const fs::path& dir) { fs::resize_file(arena_file(dir), 55); },
         says("Cartesian raw arena has 55 bytes; the declared inventory requires 56")},
        {"arena one byte long", [&](RestartBuildInputs&, const fs::path& dir) { fs::resize_file(arena_file(dir), 57); },
         says("Cartesian raw arena has 57 bytes; the declared inventory requires 56")},
        {"arena of another digest",
         [&](RestartBuildInputs& in, const fs::path&) { in.raw_sha256 = std::string(64, 'a'); },
         [](const RestartBuildInputs&, const fs::path& dir) {
             // The expected text names the digest actually computed from the file, next to the
             // declared one.
             return "Cartesian raw arena SHA-256 is " + sha256_hex(read_file_bytes(dir / "raw.f32le")) +
                    "; the caller declared " + std::string(64, 'a');
         }},
        {"arena grown after its size was checked", [](RestartBuildInputs&, const fs::path&) {},
         says("Cartesian raw arena carries trailing bytes"),
         [&](const fs::path& dir) { fs::resize_file(arena_file(dir), 57); }},
        {"arena shrunk after its size was checked", [](RestartBuildInputs&, const fs::path&) {},
         says("I/O error: failed to fill whole buffer"),
         [&](const fs::path& dir) { fs::resize_file(arena_file(dir), 40); }},
        {"output already exists",
         [](RestartBuildInputs&, const fs::path& dir) { write_file_bytes(dir / "restart.cm1fcp", "kept"); },
         [](const RestartBuildInputs& in, const fs::path&) {
             // The existing file holds "kept"; the loop checks that it survives unchanged.
             return "snapshot output already exists and will not be overwritten: " + in.output_path;
         }},
        {"bare output name, refused by the publisher",
         [](RestartBuildInputs& in, const fs::path&) { in.output_path = "restart.cm1fcp"; },
         says("cannot inspect snapshot output directory : No such file or directory (os error 2)")},
        {"output parent missing",
         [](RestartBuildInputs& in, const fs::path& dir) { in.output_path = (dir / "no" / "r.cm1fcp").string(); },
         [](const RestartBuildInputs&, const fs::path& dir) {
             return "cannot inspect snapshot output directory " + (dir / "no").string() +
                    ": No such file or directory (os error 2)";
         }},
    };
    // Each row gets a fresh directory and fixture, so no change leaks into later rows.
    for (const BuildRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SmallRestart restart = small_restart(dir.path);
        c.change(restart.inputs, dir.path);
        // The listing is taken after the change, so links, folders and FIFOs that the row creates
        // count as the starting state, not as build output.
        const std::vector<std::string> before = directory_listing(dir.path);
        // The existing output, if any, is saved for comparison; "kept" is never empty, so empty
        // means there was nothing to save.
        const std::string kept = fs::exists(dir / "restart.cm1fcp") ? read_file_bytes(dir / "restart.cm1fcp") : "";
        // The seam is wrapped only when a row sets one. Otherwise the empty function matches the
        // default argument, which the build treats as no hook.
        const std::function<void()> seam =
            c.after_size_check ? std::function<void()>([&] { c.after_size_check(dir.path); }) : std::function<void()>();
        const Result<RestartBuildResult> built = build_restart_artifact(restart.inputs, seam);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), c.message(restart.inputs, dir.path));
        // No file is created or removed, whichever check refused.
        EXPECT_EQ(directory_listing(dir.path), before);
        if (!kept.empty()) {
            EXPECT_EQ(read_file_bytes(dir / "restart.cm1fcp"), kept);
        }
    }
}

// A host that will not give the arena's buffer gets a refusal naming the byte count, not an
// abort. The 512 MiB arena is a sparse file; the child refuses every mapping that large.
TEST(BuildRestartArtifact, AnArenaBufferTheHostWillNotGiveIsARefusal) {
    TempDir dir;
    SmallRestart restart = small_restart(dir.path);
    // 134217728 binary32 words make a 536870912-byte arena, 512 MiB.
    restart.inputs.inventory =
        *parse_restart_inventory(inventory_text({{"carriers", "[" + carrier_text("<f4", "big", "[134217728]") + "]"}}));
    // resize_file extends the arena without writing data, so the 512 MiB costs almost no disk.
    fs::resize_file(restart.inputs.raw_arena_path, std::uint64_t{512} << 20);
    const std::vector<std::string> before = directory_listing(dir.path);
    EXPECT_TRUE(holds_in_child([&] {
        // The limit of 256 MiB lies below the 512 MiB buffer, so the build's request for it fails
        // inside the child.
        refuse_mappings_from(256u << 20);
        const Result<RestartBuildResult> built = build_restart_artifact(restart.inputs);
        return !built.has_value() &&
               built.error() == "Cartesian raw arena needs a 536870912-byte buffer, which this host did not give back";
    }));
    // The refusal in the child leaves the directory as it was.
    EXPECT_EQ(directory_listing(dir.path), before);
}

TEST(RestartArenaNbytes, SumsTheCarriersAndRefusesOverflow) {
    // Only the name and shape are set; the byte rule reads no other field.
    const auto spec = [](std::string name, std::vector<std::uint64_t> shape) {
        ArraySpec s;
        s.name = std::move(name);
        s.shape = std::move(shape);
        return s;
    };
    // (2*3 + 4*2) words * 4 bytes = 56 bytes.
    EXPECT_EQ(*restart_arena_nbytes(std::vector{spec("a", {2, 3}), spec("b", {4, 2})}), 56u);
    // 2^60 - 1 words is the largest carrier that cartesian_carrier_bytes admits.
    const std::uint64_t largest = (std::uint64_t{1} << 60) - 1;  // words of the largest carrier
    // Each carrier alone fits at just under 2^62 bytes, but five of them sum past 2^64, so it is
    // the total that overflows.
    EXPECT_EQ(restart_arena_nbytes(std::vector(5, spec("a", {largest}))).error(),
              "Cartesian arena byte total overflows");
    // 2^60 words is one past the per-carrier limit, so the carrier's own byte count is refused.
    EXPECT_EQ(restart_arena_nbytes(std::vector{spec("a", {largest + 1})}).error(),
              "Cartesian carrier byte count overflows");
}

}  // namespace
