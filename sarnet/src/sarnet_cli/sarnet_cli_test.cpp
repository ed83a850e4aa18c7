/*
 * Runs the built sarnet program as a child process and checks its exit status, standard output and
 * standard error exactly. Malformed command lines, missing inputs and unavailable commands all
 * exit with status 2 and print nothing on standard output. A successful initialization is checked
 * against the hash of the manifest it wrote, and a repeat on the same directory must leave that
 * manifest untouched.
 */
#include "sarnet_cli/sarnet_cli.h"

#include <gtest/gtest.h>

#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Usage errors are reported as I/O errors carrying the whole usage text, followed by one newline.
const std::string usage_refusal = "sarnet: I/O error: " + sarnet_usage_text() + "\n";

// Each case expects status 2 and an empty standard output; only the standard error text differs
// between usage, missing-path, non-UTF-8 and unavailable-command refusals.
TEST(SarnetProgram, RefusesEveryMalformedCommandLineWithOneMessage) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, usage_refusal},
        {{"--abi", "extra"}, usage_refusal},
        {{"inspect"}, usage_refusal},
        {{"INSPECT", "x.cm1szs"}, usage_refusal},
        {{"initialize-scientific"}, usage_refusal},
        {{"initialize-scientific", "a", "b"}, usage_refusal},
        {{"checkpoint-scientific"}, usage_refusal},
        {{"verify-history", "a.cm1hist", "b.cm1hist"}, usage_refusal},
        {{"restore-checkpoint", "/nonexistent/a.cm1ckpt"},
         "sarnet: cannot inspect snapshot input /nonexistent/a.cm1ckpt: No such file or directory (os error 2)\n"},
        {{"history-scientific", "/nonexistent/a.cm1hist"},
         "sarnet: cannot inspect snapshot output directory /nonexistent: No such file or directory (os error 2)\n"},
        {{"\xff\xfe", "x"}, "sarnet: I/O error: command is not valid UTF-8\n"},
        {{"compare-scientific", "a", "b"}, "sarnet: compare-scientific is not yet available in this build of sarnet\n"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the expected message, so the failing case can be told apart.
        SCOPED_TRACE(c.err);
        const ProgramRun run = run_program(program_path("sarnet"), c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(SarnetProgram, AnswersAbi) {
    const ProgramRun run = run_program(program_path("sarnet"), {"--abi"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "nimbrel-sarnet/v1\n");
    EXPECT_EQ(run.err, "");
}

// The directory name ends in a byte that is not valid UTF-8: the program must accept it as a path,
// yet print it with U+FFFD in its messages.
TEST(SarnetProgram, InitializesOnceAndRefusesTheSameDirectoryAgain) {
    TempDir temp;
    const std::string directory = (temp / "init\xff").string();  // operands are paths, not text
    const ProgramRun first = run_program(program_path("sarnet"), {"initialize-scientific", directory});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    const std::string shown = (temp / "init\xEF\xBF\xBD").string();
    // The hash of the manifest as read from disk must match the one printed on standard output.
    const std::string manifest_sha256 = sha256_hex(read_file_bytes(temp / "init\xff" / "manifest.json"));
    EXPECT_EQ(first.out, "initialized 25 arrays (50932572 bytes) in " + shown + "; manifest " + manifest_sha256 + "\n");

    const ProgramRun second = run_program(program_path("sarnet"), {"initialize-scientific", directory});
    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(second.err, "sarnet: I/O error: scientific output directory must be new (" + shown +
                              "): File exists (os error 17)\n");
    EXPECT_EQ(sha256_hex(read_file_bytes(temp / "init\xff" / "manifest.json")), manifest_sha256);
}

// The state is defined by what libm's single-precision functions return, so the program
// must call them at run time rather than carry compile-time values.
TEST(SarnetProgram, ImportsTheSinglePrecisionFunctionsFromLibm) {
    // Needs nm on the path; it lists the dynamic symbols the program leaves for the loader to
    // resolve.
    NIMBREL_REQUIRE_PEER("nm");
    const ProgramRun nm = run_program(find_on_path("nm"), {"-D", "--undefined-only", program_path("sarnet").string()});
    ASSERT_EQ(nm.exit_status, 0) << nm.err;
    // expf and powf must bind to a specific symbol version; cosf and sinf are matched only up to
    // the version prefix.
    for (std::string_view symbol : {" expf@GLIBC_2.27\n", " powf@GLIBC_2.27\n", " cosf@GLIBC_", " sinf@GLIBC_"}) {
        EXPECT_NE(nm.out.find(symbol), std::string::npos) << symbol << " in\n" << nm.out;
    }
}

}  // namespace
