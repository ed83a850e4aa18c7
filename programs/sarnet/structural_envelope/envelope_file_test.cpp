// The envelope commands on the built program: admission of the input, the three lanes
// through inspect and verify, and the roundtrip's pre-checks, write and read-back.
#include "structural_envelope/envelope_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "json/json_access.h"
#include "sha256/sha256.h"
#include "structural_envelope/structural_envelope_test_fixture.h"

namespace {

// Runs the built sarnet with the given arguments in working_dir, with an empty environment list.
ProgramRun sarnet(const std::vector<std::string>& args, const std::filesystem::path& working_dir = {}) {
    return run_program(program_path("sarnet"), args, {}, {}, working_dir);
}

// A second, independent digest from the system's sha256sum; its first 64 characters are the hex
// digest.
std::string sha256sum_of(const std::filesystem::path& path) {
    const ProgramRun run = run_program(find_on_path("sha256sum"), {path.string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.out.substr(0, 64);
}

// python3's json reads the summary, writes it back canonically and reports the rows.
constexpr std::string_view summary_reader = R"(
import json, sys
text = open(sys.argv[1], encoding="ascii").read().rstrip("\n")
d = json.loads(text)
print(json.dumps(d, sort_keys=True, separators=(",", ":")) == text, d["payload_count"], d["total_payload_bytes"],
      sum(r["nbytes"] for r in d["payloads"]), " ".join(f'{r["name"]}@{r["offset"]}+{r["nbytes"]}' for r in d["payloads"]))
)";

// Each lane's fixture must verify with the digest sha256sum computes, and inspect must print
// canonical JSON whose count, total and rows python reads back the same way.
TEST(EnvelopeCommands, InspectAndVerifyEveryLane) {
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("sha256sum");
    TempDir temp;
    write_file_bytes(temp / "summary_reader.py", summary_reader);
    const struct {
        std::string_view lane;
        std::uint64_t total_nbytes;
    } lanes[] = {{"product", 26'883'360}, {"native-context", 26'883'360}, {"dry-dycore", 358'688}};
    for (const auto& lane : lanes) {
        SCOPED_TRACE(lane.lane);
        const std::filesystem::path input = temp / (std::string(lane.lane) + ".cm1szs");
        ASSERT_TRUE(write_fixture_envelope(lane.lane, input));
        const std::string artifact_sha256 = sha256sum_of(input);

        const ProgramRun verify = sarnet({"verify", input.string()});
        EXPECT_EQ(verify.exit_status, 0) << verify.err;
        EXPECT_EQ(verify.out, "verified " + artifact_sha256 + ": 10 payloads, " + std::to_string(lane.total_nbytes) +
                                  " bytes, <f4 C-order zyx\n");

        const ProgramRun inspect = sarnet({"inspect", input.string()});
        ASSERT_EQ(inspect.exit_status, 0) << inspect.err;
        EXPECT_EQ(inspect.err, "");
        write_file_bytes(temp / "summary.json", inspect.out);
        const ProgramRun reader = run_python({(temp / "summary_reader.py").string(), (temp / "summary.json").string()});
        ASSERT_EQ(reader.exit_status, 0) << reader.err;
        // Offsets run contiguously from 0 in the fixed order, and the rows sum to the total.
        std::string rows;
        std::uint64_t offset = 0;
        // The trailing newline is dropped before parsing; members[3] is taken as the payload rows
        // and each row's first member as its name, as the canonical key order places them.
        const Result<JsonValue> summary = parse_canonical_json(inspect.out.substr(0, inspect.out.size() - 1));
        ASSERT_TRUE(summary.has_value()) << summary.error();
        for (const JsonValue& row : summary->members[3].value.elements) {
            const std::uint64_t nbytes = *require_u64_field(row, "nbytes", "row");
            // Offsets are rebuilt as running sums, so python's reported offsets must be
            // contiguous: a first row of n bytes at ua@0 puts the next row at offset n.
            rows += (rows.empty() ? "" : " ") + row.members[0].value.text + "@" + std::to_string(offset) + "+" +
                    std::to_string(nbytes);
            offset += nbytes;
        }
        const std::string total = std::to_string(lane.total_nbytes);
        EXPECT_EQ(reader.out, "True 10 " + total + " " + total + " " + rows + "\n");
        EXPECT_EQ(rows.substr(0, 4), "ua@0");
        EXPECT_NE(inspect.out.find(R"("array_layout":"<f4 C-order zyx","artifact_sha256":")" + artifact_sha256),
                  std::string::npos);
    }
}

TEST(EnvelopeCommands, AdmitsRegularFilesAndLinksToThemOnly) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    ASSERT_TRUE(write_fixture_envelope("dry-dycore", temp / "dry.cm1szs"));
    std::filesystem::create_symlink(temp / "dry.cm1szs", temp / "link.cm1szs");
    std::filesystem::create_directory(temp / "dir.cm1szs");
    // Only the link to a regular file may be admitted; the directory and the FIFO are both refused
    // as not regular.
    ASSERT_EQ(::mkfifo((temp / "fifo.cm1szs").c_str(), 0600), 0);
    {
        // Sparse: the size message must come from the metadata, before any byte is read.
        std::filesystem::path sparse = temp / "big.cm1szs";
        write_file_bytes(sparse, "CM1SZS1");
        // The file is extended without writing to 67174417 bytes, one past the 67174416-byte cap,
        // so only its reported size can trigger the refusal.
        std::filesystem::resize_file(sparse, 67'174'417);
    }
    const std::string verified_line = sarnet({"verify", (temp / "dry.cm1szs").string()}).out;
    ASSERT_NE(verified_line, "");
    const struct {
        std::string name;
        int status;
        std::string out, err;
    } cases[] = {
        {"link.cm1szs", 0, verified_line, ""},
        {"dir.cm1szs", 2, "", "sarnet: structural zero-step input is not a regular file: {}\n"},
        {"fifo.cm1szs", 2, "", "sarnet: structural zero-step input is not a regular file: {}\n"},
        {"big.cm1szs", 2, "",
         "sarnet: structural zero-step envelope {} is 67174417 bytes and exceeds the 67174416-byte v1 size limit\n"},
        {"absent.cm1szs", 2, "", "sarnet: could not inspect {}: No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (temp / c.name).string();
        std::string err = c.err;
        // Puts the full path where "{}" stands, since the messages show the path as given on the
        // command line.
        if (const std::size_t at = err.find("{}"); at != std::string::npos) err.replace(at, 2, path);
        // Both commands take the same admission path and must fail alike; stdout is compared only
        // for verify.
        for (const std::string_view command : {"verify", "inspect"}) {
            const ProgramRun run = sarnet({std::string(command), path});
            EXPECT_EQ(run.exit_status, c.status);
            EXPECT_EQ(run.err, err);
            if (command == "verify") {
                EXPECT_EQ(run.out, c.out);
            }
        }
    }
}

TEST(EnvelopeRoundtrip, WritesTheSameBytesAndPrintsTheirDigest) {
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("cmp");
    NIMBREL_REQUIRE_PEER("sha256sum");
    TempDir temp;
    ASSERT_TRUE(write_fixture_envelope("product", temp / "in.cm1szs"));
    // The output name holds byte 0xFF, which is not UTF-8: the file keeps the raw byte, while the
    // message shows it as U+FFFD, bytes EF BF BD.
    const ProgramRun run = sarnet({"roundtrip", "in.cm1szs", "out\xff.cm1szs"}, temp.path);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string digest = sha256sum_of(temp / "in.cm1szs");
    EXPECT_EQ(sha256sum_of(temp / "out\xff.cm1szs"), digest);
    EXPECT_EQ(run.out, "roundtripped " + digest + " byte-exactly to out\xEF\xBF\xBD.cm1szs (<f4 C-order zyx)\n");
    // cmp compares the two files byte for byte, a check apart from the program's own read-back and
    // the digests.
    const ProgramRun cmp = run_program(find_on_path("cmp"), {(temp / "in.cm1szs").string(), (temp / "out\xff.cm1szs").string()});
    EXPECT_EQ(cmp.exit_status, 0) << cmp.out;
}

TEST(EnvelopeRoundtrip, RefusesBeforeWritingAndNeverWritesThroughWhatIsThere) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    ASSERT_TRUE(write_fixture_envelope("dry-dycore", temp / "a.cm1szs"));
    write_file_bytes(temp / "kept.cm1szs", "keep");
    std::filesystem::create_directory(temp / "dir");
    std::filesystem::create_symlink("target.cm1szs", temp / "dangling.cm1szs");
    write_file_bytes(temp / "bad.cm1szs", "CM1SZS1");
    const std::string same = "sarnet: I/O error: roundtrip INPUT and OUTPUT must differ\n";
    const struct {
        std::string input, output, err;
    } cases[] = {
        {"a.cm1szs", "a.cm1szs", same},
        {"a.cm1szs", "a.cm1szs/", same},
        {"a.cm1szs", "a.cm1szs//", same},
        {"./a.cm1szs", "././a.cm1szs", same},
        {"a.cm1szs", "./a.cm1szs", "sarnet: I/O error: roundtrip output already exists: ./a.cm1szs\n"},
        {"a.cm1szs", "kept.cm1szs", "sarnet: I/O error: roundtrip output already exists: kept.cm1szs\n"},
        {"a.cm1szs", "dir", "sarnet: I/O error: roundtrip output already exists: dir\n"},
        // The pre-check cannot see through a dangling link; the exclusive create refuses it.
        {"a.cm1szs", "dangling.cm1szs", "sarnet: could not write dangling.cm1szs: File exists (os error 17)\n"},
        {"a.cm1szs", "missing/out.cm1szs",
         "sarnet: could not write missing/out.cm1szs: No such file or directory (os error 2)\n"},
        {"bad.cm1szs", "out.cm1szs", "sarnet: structural zero-step envelope is truncated\n"},
        {"absent.cm1szs", "out.cm1szs",
         "sarnet: could not inspect absent.cm1szs: No such file or directory (os error 2)\n"},
    };
    // Every case must fail with status 2 and print nothing on stdout.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        const ProgramRun run = sarnet({"roundtrip", c.input, c.output}, temp.path);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // No case wrote through the existing file or the dangling link, and the truncated input was
    // refused before out.cm1szs was created.
    EXPECT_EQ(read_file_bytes(temp / "kept.cm1szs"), "keep");
    EXPECT_FALSE(std::filesystem::exists(temp / "target.cm1szs"));
    EXPECT_FALSE(std::filesystem::exists(temp / "out.cm1szs"));
    EXPECT_TRUE(std::filesystem::is_empty(temp / "dir"));
}

// Each pair is checked in both orders, since the comparison must be symmetric. Nothing is
// resolved: "a/../b" differs from "b", and "//a" matches "/a" only because repeated separators do
// not count.
TEST(EnvelopeRoundtrip, ComparesOperandsAsWrittenComponents) {
    const struct {
        std::string_view first, second;
        bool is_same;
    } cases[] = {
        {"a", "a", true},       {"a", "a/", true},        {"a", "a//", true},     {"a/./b", "a/b", true},
        {"a//b/", "a/b", true}, {"./a", "./a/.", true},   {"//a", "/a", true},    {".", "./", true},
        {"a", "./a", false},    {"/a", "a", false},       {"a/../b", "b", false}, {"a", "b", false},
        {"", "a", false},       {"a/b", "a/b/c", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_same_path_as_written(c.first, c.second), c.is_same) << c.first << " vs " << c.second;
        EXPECT_EQ(is_same_path_as_written(c.second, c.first), c.is_same) << c.second << " vs " << c.first;
    }
}

}  // namespace
