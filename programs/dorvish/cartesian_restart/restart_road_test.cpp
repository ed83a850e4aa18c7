// The dorvish programs end to end: generate or produce, layout, build, inspect, restore.
#include <gtest/gtest.h>

#include <filesystem>

#include "cartesian_restart/restart_build.h"
#include "json/json_access.h"
#include "restart_test_documents.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

ProgramRun road_dorvish(const std::vector<std::string>& args, const fs::path& working_dir = {}) {
    return run_program(program_path("dorvish"), args, {}, {}, working_dir);
}

std::string member(const std::string& line, std::string_view key) {
    const Result<JsonValue> document = parse_canonical_json(line);
    EXPECT_TRUE(document.has_value()) << line;
    const Result<const JsonValue*> value = json_require_key(*document, key);
    EXPECT_TRUE(value.has_value()) << key;
    return (*value)->text;
}

std::string without_newline(const std::string& line) {
    EXPECT_TRUE(line.ends_with("\n"));
    return line.substr(0, line.size() - 1);
}

// Pins from `layout`, build, inspect and restore of the generated registry; the restore
// comes back byte for byte and every printed line is canonical.
TEST(DorvishRoad, GeneratedRegistryGoesThroughEveryCommand) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    const ProgramRun generated =
        run_program(program_path("cartesian_sample_state"), {dir.path.string(), "2", "3", "4"});
    ASSERT_EQ(generated.exit_status, 0) << generated.err;
    const std::string arena_path = (dir / "cartesian-sample.f32le").string();
    const std::string arena = read_file_bytes(arena_path);
    const ProgramRun layout = road_dorvish({"layout", (dir / "INVENTORY.json").string()});
    ASSERT_EQ(layout.exit_status, 0) << layout.err;
    const std::string layout_line = without_newline(layout.out);
    EXPECT_EQ(member(layout_line, "payload_nbytes"), std::to_string(arena.size()));
    const std::string contract_sha = member(layout_line, "contract_sha256");
    const std::string inventory_sha = member(layout_line, "inventory_sha256");

    const std::string artifact = (dir / "restart.cm1fcp").string();
    const ProgramRun build =
        road_dorvish({"build", arena_path, artifact, sha256_hex(arena), (dir / "INVENTORY.json").string(), "1200",
                      "4082c00000000000", "3fe0000000000000", "1200", "1200", "8000000000000000", "40c3880000000000",
                      "4142a05f20000000", (dir / "SCHEDULER.json").string()});
    ASSERT_EQ(build.exit_status, 0) << build.err;
    const std::string build_line = without_newline(build.out);
    const std::string artifact_sha = sha256_hex(read_file_bytes(artifact));
    EXPECT_EQ(member(build_line, "artifact_sha256"), artifact_sha);
    EXPECT_EQ(member(build_line, "contract_sha256"), contract_sha);
    EXPECT_EQ(member(build_line, "inventory_sha256"), inventory_sha);
    EXPECT_EQ(member(build_line, "raw_arena_nbytes"), std::to_string(arena.size()));

    const ProgramRun inspect = road_dorvish({"inspect", artifact, contract_sha, artifact_sha, inventory_sha});
    ASSERT_EQ(inspect.exit_status, 0) << inspect.err;
    EXPECT_EQ(member(without_newline(inspect.out), "schema"), "nimbrel-cm1.forecast-vorn-receipt/v1");
    EXPECT_EQ(road_dorvish({"inspect", artifact, contract_sha, artifact_sha, inventory_sha}).out, inspect.out);

    // A bare OUTPUT_DIR restores into the working directory.
    const ProgramRun restore =
        road_dorvish({"restore", artifact, "back", contract_sha, artifact_sha, inventory_sha}, dir.path);
    ASSERT_EQ(restore.exit_status, 0) << restore.err;
    EXPECT_EQ(restore.out, read_file_bytes(dir / "back" / "receipt.json") + "\n");
    EXPECT_EQ(read_file_bytes(dir / "back" / "cartesian-carriers.f32le"), arena);
    EXPECT_EQ(member(without_newline(restore.out), "arena_sha256"), sha256_hex(arena));
    for (const std::string& line :
         {layout_line, build_line, without_newline(inspect.out), without_newline(restore.out)})
        EXPECT_TRUE(python_json_round_trips(line));

    // A restore that is refused prints nothing and leaves nothing.
    const std::vector<std::string> before = directory_listing(dir.path);
    const ProgramRun again =
        road_dorvish({"restore", artifact, "back", contract_sha, artifact_sha, inventory_sha}, dir.path);
    EXPECT_EQ(again.exit_status, 2);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "dorvish: refusing to replace Cartesian restore destination back\n");
    EXPECT_EQ(directory_listing(dir.path), before);
}

// An outside producer: gfortran stream-writes real32 and real64 arrays whose words hold
// NaN payloads, negative zeros and subnormals; after build and restore, Fortran reads the
// restored arena back and compares every bit.
constexpr std::string_view fortran_producer = R"(program producer
  use, intrinsic :: iso_fortran_env, only: int32, int64, real32, real64
  implicit none
  integer(int32), parameter :: bits4(6) = [1065353216, 2141562277, -2147483647 - 1, 8388607, -8388607, 1]
  integer(int64), parameter :: bits8(5) = [4614256656552045848_int64, 9220457942978241957_int64, &
      -9223372036854775807_int64 - 1, 4503599627370495_int64, -4503599627370495_int64]
  real(real32) :: r4(3, 2)
  real(real64) :: r8(5)
  character(len=8) :: mode
  character(len=4096) :: path
  call get_command_argument(1, mode)
  call get_command_argument(2, path)
  if (trim(mode) == 'write') then
    r4 = reshape(transfer(bits4, r4, 6), [3, 2])
    r8 = transfer(bits8, r8, 5)
    open (10, file=trim(path), access='stream', form='unformatted', status='new')
    write (10) r4, r8
    close (10)
  else
    open (10, file=trim(path), access='stream', form='unformatted', status='old')
    read (10) r4, r8
    close (10)
    if (all(transfer(r4, bits4, 6) == bits4) .and. all(transfer(r8, bits8, 5) == bits8)) then
      print '(a)', 'bits equal'
    else
      print '(a)', 'bits differ'
    end if
  end if
end program producer
)";

TEST(DorvishRoad, FortranArraysComeBackBitForBit) {
    NIMBREL_REQUIRE_PEER("gfortran");
    TempDir dir;
    write_file_bytes(dir / "producer.f90", fortran_producer);
    const ProgramRun compiled = run_program(
        find_on_path("gfortran"), {"-O0", "-o", (dir / "producer").string(), (dir / "producer.f90").string()});
    ASSERT_EQ(compiled.exit_status, 0) << compiled.err;
    const std::string raw = (dir / "raw.f32le").string();
    ASSERT_EQ(run_program(dir / "producer", {"write", raw}).exit_status, 0);
    ASSERT_EQ(read_file_bytes(raw).size(), 6u * 4 + 5u * 8);
    // C order: r4 is [2, 3] slowest first, which is Fortran's (3, 2).
    const std::string inventory = inventory_text(
        {{"carriers", "[" + carrier_text("<f4", "r4", "[2,3]") + "," + carrier_text("<f8", "r8", "[5]") + "]"}});
    write_file_bytes(dir / "inventory.json", inventory);
    write_file_bytes(dir / "scheduler.json", small_scheduler_text);
    const std::string artifact = (dir / "restart.cm1fcp").string();
    const ProgramRun build =
        road_dorvish({"build", raw, artifact, sha256_hex(read_file_bytes(raw)), (dir / "inventory.json").string(), "3",
                      "3fd3333333333334", "3fb999999999999a", "3", "3", "0000000000000000", "0000000000000000",
                      "3ff0000000000000", (dir / "scheduler.json").string()});
    ASSERT_EQ(build.exit_status, 0) << build.err;
    const std::string line = without_newline(build.out);
    const ProgramRun restore =
        road_dorvish({"restore", artifact, (dir / "back").string(), member(line, "contract_sha256"),
                      member(line, "artifact_sha256"), sha256_hex(inventory)});
    ASSERT_EQ(restore.exit_status, 0) << restore.err;
    const ProgramRun check =
        run_program(dir / "producer", {"check", (dir / "back" / "cartesian-carriers.f32le").string()});
    EXPECT_EQ(check.out, "bits equal\n");
    EXPECT_EQ(read_file_bytes(dir / "back" / "cartesian-carriers.f32le"), read_file_bytes(raw));
}

// A file system that fills up while the restore writes leaves neither the staging
// directory nor the destination. The restore runs in a mount namespace of its own, on a
// small tmpfs: 4 KiB holds no 8 KiB arena; 12 KiB holds the arena and the manifest but not
// the receipt.
TEST(DorvishRoad, AFullFileSystemLeavesNothing) {
    NIMBREL_REQUIRE_PEER("unshare");
    TempDir dir;
    SmallRestart restart = small_restart(dir.path);
    restart.inputs.inventory =
        *parse_restart_inventory(inventory_text({{"carriers", "[" + carrier_text("<f4", "big", "[2048]") + "]"}}));
    const std::string arena(8192, '\x5a');
    write_file_bytes(restart.inputs.raw_arena_path, arena);
    restart.inputs.raw_sha256 = sha256_hex(arena);
    const Result<RestartBuildResult> built = build_restart_artifact(restart.inputs);
    ASSERT_TRUE(built.has_value()) << built.error();
    fs::create_directory(dir / "mnt");
    for (const std::string_view size : {"4k", "12k"}) {
        SCOPED_TRACE(size);
        const ProgramRun run = run_program(
            find_on_path("unshare"),
            {"--mount", "--propagation", "private", "/bin/sh", "-c",
             "mount -t tmpfs -o size=$1 tmpfs \"$2\" 2>/dev/null || exit 77; \"$3\" restore \"$4\" \"$2/out\" \"$5\" "
             "\"$6\" \"$7\"; status=$?; ls -A \"$2\"; exit $status",
             "sh", std::string(size), (dir / "mnt").string(), program_path("dorvish").string(),
             restart.inputs.output_path, built->published.contract_sha256, built->published.artifact_sha256,
             built->inventory_sha256});
        if (run.exit_status == 77 || (run.exit_status == 1 && run.out.empty() && run.err.find("unshare") == 0)) {
            GTEST_SKIP() << "no private tmpfs here: " << run.err;
        }
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_EQ(run.err, "dorvish: I/O error: No space left on device (os error 28)\n");
        EXPECT_EQ(run.out, "");  // the tmpfs listing: empty
    }
    EXPECT_TRUE(fs::is_empty(dir / "mnt"));
}

}  // namespace
