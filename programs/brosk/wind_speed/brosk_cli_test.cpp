/*
 * Runs the brosk program on a table of argument vectors and checks each exit status, standard
 * output and standard error exactly, then calls parse_brosk_arguments directly to check which
 * values keep their raw bytes and which are read as text. The table follows the parser's order. A
 * help or ABI flag answers at once. Each pair is stored as it is met. Only after the whole walk
 * are the checksum, the variable name and then each required flag checked, in a fixed order. So
 * each case's expected message is the first refusal that order reaches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wind_speed/brosk_options.h"
#include "test_support/test_support.h"

namespace {

// Refusals for "needs a value" and "unknown flag" end with a blank line and this text; usage_err
// builds that shape.
const std::string usage_out = std::string(brosk_usage) + "\n";
// Sixty-four lowercase letters pass the checksum check without naming any real artifact, because
// every case here stops before a checkpoint is read.
const std::string sha(64, 'a');

// One argument vector with the exit status and the two streams the program must produce for it;
// out and err are compared whole.
struct CliCase {
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

std::string usage_err(std::string_view message) { return std::string(message) + "\n\n" + usage_out; }

// Words that pass the argument stage up to the flag a case leaves out or spoils.
std::vector<std::string> with_sha(std::vector<std::string> tail) {
    // Putting the valid checksum first gets past the first check, so the case reaches the flag it
    // is meant to exercise.
    std::vector<std::string> args = {"--contract-sha256", sha};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

const std::string variable_refusal =
    "--variable must be a non-empty alphanumeric GrADS name; a name carrying spaces or punctuation would produce a "
    "control file whose variable row cannot be matched by the renderer\n";
const std::string sha_refusal = "--contract-sha256 must be 64 lowercase hexadecimal characters\n";

// Status 0 belongs only to help and ABI answers; every other case exits 2. The size cases show the
// accepted grammar: "+120", "007" and 18446744073709551615 (2^64 - 1) pass, so the next missing
// flag is reported. "-1", "1.5", a bare sign, an empty value, a doubled sign, a leading blank and
// 2^64 are refused. A lone trailing "--bogus" reads as "needs a value" because the missing value
// is detected before the flag is looked up.
const std::vector<CliCase> cli_cases = {
    {{}, 2, "", "missing --contract-sha256\n"},
    {{"--help"}, 0, usage_out, ""},
    {{"-h", "--nx", "x"}, 0, usage_out, ""},
    {{"--abi"}, 0, "nimbrel-cm1-brosk/v1\n", ""},
    {{"--contract-sha256", "BAD", "--abi"}, 0, "nimbrel-cm1-brosk/v1\n", ""},  // checks run after the walk
    {{"--nx", "x", "--help"}, 2, "", "--nx needs a non-negative integer\n"},   // earlier pairs already failed
    {{"--input", "--help"}, 2, "", "missing --contract-sha256\n"},             // a value, not a flag
    {{"--input"}, 2, "", usage_err("--input needs a value")},
    {{"--bogus"}, 2, "", usage_err("--bogus needs a value")},
    {{"--bogus", "1"}, 2, "", usage_err("unknown flag --bogus")},
    {{"--input", "x", "--nx\xff", "1"}, 2, "", usage_err("unknown flag --nx\xef\xbf\xbd")},
    {{"--contract-sha256", std::string(64, 'A')}, 2, "", sha_refusal},
    {{"--contract-sha256", std::string(63, 'a')}, 2, "", sha_refusal},
    {{"--contract-sha256", std::string(65, 'a')}, 2, "", sha_refusal},
    {{"--contract-sha256", std::string(63, 'a') + "\xff"}, 2, "", sha_refusal},
    {with_sha({"--variable", "w_spd"}), 2, "", variable_refusal},
    {with_sha({"--variable", ""}), 2, "", variable_refusal},
    {with_sha({"--variable", "2wspd"}), 2, "", variable_refusal},  // GrADS refuses a leading digit
    {with_sha({"--variable", "w\xff"}), 2, "", variable_refusal},
    {with_sha({"--variable", "wspd2"}), 2, "", "missing --input\n"},
    {{"--variable", "w_spd", "--contract-sha256", "x"}, 2, "", sha_refusal},
    {with_sha({"--input", "i"}), 2, "", "missing --u-name\n"},
    {with_sha({"--input", "i", "--u-name", "u"}), 2, "", "missing --v-name\n"},
    {with_sha({"--input", "i", "--u-name", "u", "--v-name", "v"}), 2, "", "missing --nx\n"},
    {with_sha({"--input", "i", "--u-name", "u", "--v-name", "v", "--nx", "+120"}), 2, "", "missing --ny\n"},
    {with_sha({"--input", "i", "--u-name", "u", "--v-name", "v", "--nx", "1", "--ny", "18446744073709551615"}),
     2,
     "",
     "missing --nz\n"},
    {with_sha({"--input", "i", "--u-name", "u", "--v-name", "v", "--nx", "1", "--ny", "1", "--nz", "007"}),
     2,
     "",
     "missing --output-bin\n"},
    {with_sha({"--input", "i", "--u-name", "u", "--v-name", "v", "--nx", "1", "--ny", "1", "--nz", "1",
               "--output-bin", "b"}),
     2,
     "",
     "missing --output-ctl\n"},
    {{"--nx", "-1"}, 2, "", "--nx needs a non-negative integer\n"},
    {{"--nx", "1.5"}, 2, "", "--nx needs a non-negative integer\n"},
    {{"--nx", "+"}, 2, "", "--nx needs a non-negative integer\n"},
    {{"--ny", "-"}, 2, "", "--ny needs a non-negative integer\n"},
    {{"--nz", ""}, 2, "", "--nz needs a non-negative integer\n"},
    {{"--nz", "++1"}, 2, "", "--nz needs a non-negative integer\n"},
    {{"--nz", " 1"}, 2, "", "--nz needs a non-negative integer\n"},
    {{"--nx", "18446744073709551616"}, 2, "", "--nx needs a non-negative integer\n"},
};

// Each case starts a fresh process, so no state carries from one vector to the next.
TEST(BroskProgram, AnswersEachArgumentVectorWithItsStatusAndStreams) {
    for (const CliCase& c : cli_cases) {
        // The trace names the failing vector, since one test covers every case.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramRun run = run_program(program_path("brosk"), c.args);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// Calls the parser in-process, so the stored values can be inspected without running a checkpoint
// through the program.
TEST(ParseBroskArguments, KeepsPathBytesAndTheLastOfRepeatedPairs) {
    const std::vector<std::string_view> words = {
        "--nx", "10", "--input", "in\xff", "--output-bin", "b\xfe", "--output-ctl", "c", "--u-name", "u\xff",
        "--v-name", "v", "--ny", "1", "--nz", "1", "--contract-sha256", sha, "--nx", "12"};
    const Result<BroskCommand> command = parse_brosk_arguments(words);
    ASSERT_TRUE(command.has_value()) << command.error();
    // The later "--nx 12" replaces the earlier "--nx 10".
    EXPECT_EQ(command->options.nx, 12u);
    EXPECT_EQ(command->options.input, "in\xff");
    EXPECT_EQ(command->options.output_bin, "b\xfe");
    // A name is read as text, so its invalid byte becomes the replacement character, while the
    // input and volume paths above keep their raw bytes.
    EXPECT_EQ(command->options.u_name, "u\xef\xbf\xbd");
    EXPECT_EQ(command->options.variable, "wspd");
}

}  // namespace
