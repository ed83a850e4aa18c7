// Our snapshots against an independent encoder and reader written in python3 from the
// container layout, fed the arrays of an initialization directory and the pin table.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Returns the raw text after "key": up to the next comma or closing brace, or empty when the key
// is absent; for "artifact_sha256":"ab12" the result is "ab12" with its quotes still on, which is
// why the caller drops the first character.
std::string receipt_member(const std::string& receipt, const std::string& key) {
    const std::size_t at = receipt.find("\"" + key + "\":");
    if (at == std::string::npos) return {};
    // The offset skips the key's two quotes and the colon, so a 15-character key puts the value 18
    // bytes past the match.
    const std::size_t start = at + key.size() + 3;
    const std::size_t end = receipt.find_first_of(",}", start);
    return receipt.substr(start, end - start);
}

TEST(SnapshotOracle, IndependentEncoderWritesTheSameBytesAndReadsOursBack) {
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("sha256sum");
    const TempDir dir;
    // The initialization directory written here is the input the python3 encoder works from.
    const ProgramRun init = run_program(program_path("sarnet"), {"initialize-scientific", (dir / "init").string()});
    ASSERT_EQ(init.exit_status, 0) << init.err;
    const ProgramRun encoded =
        run_python({"-S", SNAPSHOT_ORACLE, "encode", (dir / "init").string(), DEPLOYMENT_PINS, dir.path.string()});
    ASSERT_EQ(encoded.exit_status, 0) << encoded.err;

    const struct {
        std::string_view command, kind, name, oracle_name;
    } rows[] = {
        {"checkpoint-scientific", "checkpoint", "ours.cm1ckpt", "checkpoint.cm1ckpt"},
        {"history-scientific", "history", "ours.cm1hist", "history.cm1hist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string ours = (dir / row.name).string();
        const ProgramRun written = run_program(program_path("sarnet"), {std::string(row.command), ours});
        ASSERT_EQ(written.exit_status, 0) << written.err;
        // Our file must equal the independent encoding byte for byte, not merely decode alike.
        EXPECT_TRUE(read_file_bytes(ours) == read_file_bytes(dir / row.oracle_name));

        // The receipt our command printed goes to a file so the python3 reader can check its own
        // reading against it.
        write_file_bytes(dir / "receipt.json", written.out);
        const ProgramRun read = run_python({"-S", SNAPSHOT_ORACLE, "read", std::string(row.kind), ours, DEPLOYMENT_PINS,
                                            (dir / "receipt.json").string()});
        // The oracle's own reading of the file must be what our receipt says, in canonical form.
        EXPECT_EQ(read.exit_status, 0) << read.err;
        const ProgramRun sum = run_program(find_on_path("sha256sum"), {ours});
        // The first 64 characters of sha256sum's output are the hex digest, matched against the
        // receipt's value stripped of its opening quote.
        EXPECT_EQ(sum.out.substr(0, 64), receipt_member(written.out, "artifact_sha256").substr(1, 64));
    }
}

}  // namespace
