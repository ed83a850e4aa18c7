// The ravell program as a user runs it: exit status, exact standard error and output.
#include "child_post_step/ravell_cli.h"

#include <gtest/gtest.h>

#include "child_post_step/child_full_state_sample.h"
#include "child_post_step/idealized_source_authority.h"
#include "child_post_step/ravell_arguments.h"
#include "child_post_step/ravell_sample.h"
#include "json/json.h"
#include "operator_names/required_operator_names.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace child_post_step {
namespace {

namespace fs = std::filesystem;

// Exact standard error for any argument list that fits no command form: the program name, the I/O
// error prefix, then one line for each of the ten accepted forms. The word count of each form
// decides the refusal cases below; layout, for instance, is three words in all and publish
// thirteen.
const std::string usage_refusal =
    "ravell: I/O error: usage:\n"
    "  ravell --abi\n"
    "  ravell --abi-idealized\n"
    "  ravell layout OPERATOR.json OPERATOR_SHA256\n"
    "  ravell layout-idealized AUTHORITY.json AUTHORITY_SHA256 OPERATOR.json OPERATOR_SHA256\n"
    "  ravell publish CHILD_FULL_STATE CHECKPOINT_RAW CHECKPOINT_RAW_SHA256 HISTORY_RAW HISTORY_RAW_SHA256 "
    "OPERATOR.json OPERATOR_SHA256 SCHEDULER.json STEP MODEL_TIME_F64_BITS MASS1_F64_BITS NEW_OUTPUT_DIR\n"
    "  ravell inspect CHILD_FULL_STATE PAIR_DIR MANIFEST_SHA256 RECEIPT_SHA256 CHECKPOINT_ARTIFACT_SHA256 "
    "HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n"
    "  ravell restore CHILD_FULL_STATE PAIR_DIR NEW_OUTPUT_DIR MANIFEST_SHA256 RECEIPT_SHA256 "
    "CHECKPOINT_ARTIFACT_SHA256 HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n"
    "  ravell publish-idealized AUTHORITY.json AUTHORITY_SHA256 CHECKPOINT_RAW CHECKPOINT_RAW_SHA256 HISTORY_RAW "
    "HISTORY_RAW_SHA256 OPERATOR.json OPERATOR_SHA256 SCHEDULER.json STEP MODEL_TIME_F64_BITS MASS1_F64_BITS "
    "NEW_OUTPUT_DIR\n"
    "  ravell inspect-idealized AUTHORITY.json AUTHORITY_SHA256 PAIR_DIR MANIFEST_SHA256 RECEIPT_SHA256 "
    "CHECKPOINT_ARTIFACT_SHA256 HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n"
    "  ravell restore-idealized AUTHORITY.json AUTHORITY_SHA256 PAIR_DIR NEW_OUTPUT_DIR MANIFEST_SHA256 "
    "RECEIPT_SHA256 CHECKPOINT_ARTIFACT_SHA256 HISTORY_ARTIFACT_SHA256 OPERATOR_SHA256\n";

// Runs the built ravell with these words and returns its exit status, standard output and standard
// error, which the tests compare exactly.
ProgramRun ravell(const std::vector<std::string>& args) { return run_program(program_path("ravell"), args); }

// Builds `count` words: `first`, then the placeholders w1, w2 and so on. ("layout", 3) gives
// {"layout", "w1", "w2"}, and a count of zero gives no arguments at all. The placeholders name no
// real file, so a command that opens its second word first refuses with w1 in the message.
std::vector<std::string> words_of(std::string_view first, std::size_t count) {
    std::vector<std::string> words;
    if (count > 0) words.emplace_back(first);
    for (std::size_t i = 1; i < count; ++i)
        words.push_back("w" + std::to_string(i));
    return words;
}

// Builds a canonical operator manifest mapping each required operator name to the SHA-256 hex of
// the name itself. The tests write exactly these bytes and pass sha256_hex of the same string, so
// the manifest's digest check passes.
std::string operator_manifest_text() {
    JsonValue operators = json_object();
    for (const std::string_view name : required_operator_names()) {
        json_object_add(operators, std::string(name), json_string(sha256_hex(name)));
    }
    return json_to_canonical_string(json_object({{"model", json_string("KZ3")},
                                                 {"operators", std::move(operators)},
                                                 {"schema", json_string("kz3.operator-source-manifest/v1")}}));
}

// Each flag alone exits 0 with one ABI line and an empty standard error; both lines name the same
// checkpoint carrier ABI but differ in the CLI identity and the history carrier ABI.
TEST(RavellProgram, AnswersBothAbiFlagsWithTheirLine) {
    const struct {
        std::string flag, line;
    } cases[] = {
        {"--abi",
         "kz3.real-50m-child-post-step-cli/v1;checkpoint_carrier_abi=kz3.forecast-checkpoint-carriers/v1;"
         "history_carrier_abi=kz3.real-50m-child-render-carriers/v1\n"},
        {"--abi-idealized",
         "kz3.idealized-isnd7-iinit1-post-step-cli/v1;checkpoint_carrier_abi=kz3.forecast-checkpoint-carriers/v1;"
         "history_carrier_abi=kz3.idealized-isnd7-iinit1-render-carriers/v1\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = ravell({c.flag});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, c.line);
        EXPECT_EQ(run.err, "");
    }
}

// Every row is a word count that fits no form, so dispatch refuses with the usage text and status
// 2. Against the totals: layout needs 3 (rows give 1, 2, 4), layout-idealized 5 (6), inspect 8 (7,
// 9), restore 9 (8), publish 13 (11, 12), publish-idealized 14 (15). LAYOUT and --ABI show that
// command words match only in lower case, and --abi with a second word shows that a flag must
// stand alone.
TEST(RavellProgram, RefusesEveryOtherShapeWithTheUsage) {
    const struct {
        std::string_view first;
        std::size_t count;
    } cases[] = {
        {"", 0},        {"layout", 2},   {"layout", 4},   {"layout-idealized", 6},
        {"inspect", 7}, {"publish", 11}, {"publish", 12}, {"publish-idealized", 15},
        {"inspect", 9}, {"LAYOUT", 3},   {"--ABI", 1},    {"--abi", 2},
        {"restore", 8}, {"layout", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " with " + std::to_string(c.count) + " words");
        const ProgramRun run = ravell(words_of(c.first, c.count));
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, usage_refusal);
    }
}

// Each row has the exact word count of its form, so the refusal comes from the command's own first
// check and carries no usage text. Commands that start from a file fail on opening w1. The publish
// forms read their numbers first, so STEP is refused before any file is touched: it is word w9 for
// publish and w10 for publish-idealized.
TEST(RavellProgram, DispatchesTheWordsThatComeWithThePairDirectory) {
    const struct {
        std::string_view word;
        std::size_t count;
        std::string err;
    } cases[] = {
        {"inspect", 8, "could not inspect child full-state w1: No such file or directory (os error 2)"},
        {"restore", 9, "could not inspect child full-state w1: No such file or directory (os error 2)"},
        {"inspect-idealized", 9, "could not inspect idealized post-step authority w1: No such file or directory (os error 2)"},
        {"restore-idealized", 10, "could not inspect idealized post-step authority w1: No such file or directory (os error 2)"},
        {"publish", 13, "STEP must be an unsigned integer"},
        {"publish-idealized", 14, "STEP must be an unsigned integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const ProgramRun run = ravell(words_of(c.word, c.count));
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravell: " + c.err + "\n");
    }
}

// Words are checked for UTF-8 before dispatch, even when the bad word is the command word. The
// message counts arguments from 1, after the program name, and echoes the word with the bad byte
// replaced by U+FFFD (bytes EF BF BD). The 64-character digest is well formed, so only the bad
// byte causes the first refusal.
TEST(RavellProgram, RefusesAWordThatIsNotUtf8BeforeDispatch) {
    const ProgramRun run = ravell({"layout", "a\xff.json", std::string(64, 'a')});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "ravell: I/O error: argument 2 is not valid UTF-8: a\xef\xbf\xbd.json\n");
    EXPECT_EQ(ravell({"\xfe"}).err, "ravell: I/O error: argument 1 is not valid UTF-8: \xef\xbf\xbd\n");
}

// Both layouts on the built program, read back by python3's json: the printed text is the
// canonical text of what python reads, plus one line feed.
TEST(RavellProgram, PrintsLayoutsThatPythonReadsBackByteForByte) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    const std::string manifest = operator_manifest_text();
    // Here the authority file carries a trailing line feed. The digest passed is taken of those
    // same bytes, so the check passes.
    const std::string authority = idealized_source_authority_text() + "\n";
    write_file_bytes(dir / "OPERATOR.json", manifest);
    write_file_bytes(dir / "AUTHORITY.json", authority);
    const std::vector<std::vector<std::string>> commands = {
        {"layout", (dir / "OPERATOR.json").string(), sha256_hex(manifest)},
        {"layout-idealized", (dir / "AUTHORITY.json").string(), sha256_hex(authority), (dir / "OPERATOR.json").string(),
         sha256_hex(manifest)},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        const ProgramRun run = ravell(command);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Python parses the printed text and dumps it again with sorted keys and no spaces. It
        // appends one line feed and prints True only when the result equals the original text byte
        // for byte.
        const ProgramRun round_trip =
            run_python({"-c",
                        "import json, sys; t = sys.stdin.read(); "
                        "print(json.dumps(json.loads(t), sort_keys=True, separators=(',', ':')) + '\\n' == t)"},
                       run.out);
        EXPECT_EQ(round_trip.out, "True\n") << round_trip.err;
    }
}

// Each row breaks inputs so that its refusal shows which check runs first. In layout-idealized the
// form of the operator digest is checked first. A missing authority file is reported even though
// its digest is upper case too. In layout, a missing file is reported before the upper-case
// digest. Only the file-inspection refusals for the operator manifest carry the I/O error prefix.
TEST(RavellProgram, ChecksLayoutInputsInTheirOrder) {
    TempDir dir;
    const std::string manifest = operator_manifest_text();
    const std::string authority = idealized_source_authority_text();
    write_file_bytes(dir / "OPERATOR.json", manifest);
    write_file_bytes(dir / "AUTHORITY.json", authority);
    const std::string op = (dir / "OPERATOR.json").string();
    const std::string au = (dir / "AUTHORITY.json").string();
    const std::string missing = (dir / "missing.json").string();
    const std::string upper(64, 'A');
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"layout-idealized", au, upper, op, upper},
         "expected child operator manifest SHA-256 must be exactly 64 lower-case hexadecimal characters"},
        {{"layout-idealized", missing, upper, op, sha256_hex(manifest)},
         "could not inspect idealized post-step authority " + missing + ": No such file or directory (os error 2)"},
        {{"layout-idealized", au, sha256_hex(authority + "\n"), op, sha256_hex(manifest)},
         "idealized post-step authority file differs from its independent SHA-256"},
        {{"layout", missing, upper},
         "I/O error: could not inspect child operator manifest " + missing +
             ": No such file or directory (os error 2)"},
        {{"layout", dir.path.string(), sha256_hex(manifest)},
         "I/O error: child operator manifest must be a bounded regular non-symlink file"},
        {{"layout", op, sha256_hex(manifest + " ")}, "child operator manifest differs from its independent SHA-256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ProgramRun run = ravell(c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravell: " + c.err + "\n");
    }
}

// The publish commands read their words in a fixed order: the three numbers, the source
// (idealized) , the operator manifest, SCHEDULER.json, the clock, the source (real) or the
// mass against the authority, then the publisher's own checks. Each row breaks two inputs
// and sees the earlier refusal.
// The sample's full state and small documents, as the publish commands read them.
void write_publish_documents(const fs::path& dir) {
    // Each sample member becomes one file under state, which the real rows pass as
    // CHILD_FULL_STATE. No arena is written, so a row that passes every earlier check stops at the
    // checkpoint arena.
    fs::create_directory(dir / "state");
    for (const SampleMember& member : sample_child_full_state_members())
        write_file_bytes(dir / "state" / member.name, member.bytes);
    write_file_bytes(dir / "OPERATOR.json", sample_operator_manifest());
    write_file_bytes(dir / "AUTHORITY.json", idealized_source_authority_text());
    write_file_bytes(dir / "SCHEDULER.json", sample_scheduler_extension_text());
}

// The first two rows have a missing operator file, yet the refusals come from the mass form and
// then from the time's finiteness: numbers are read before files, and time before mass. Later rows
// put the operator manifest before the scheduler, and the scheduler's bounded check and the clock
// before the real source. The real source comes before the scheduler's length cap. The authority
// comes before the operator manifest, and the mass comparison against the authority comes before
// that cap.
TEST(RavellProgram, ChecksPublishInputsInTheirOrder) {
    TempDir dir;
    write_publish_documents(dir.path);
    const std::string manifest = sample_operator_manifest();
    const std::string authority = idealized_source_authority_text();
    write_file_bytes(dir / "EMPTY.json", "");
    // 131073 bytes, one byte over 128 KiB. Like the symlink, this file is refused as not bounded.
    write_file_bytes(dir / "BIG.json", std::string(131073, ' '));
    fs::create_symlink(dir / "SCHEDULER.json", dir / "LINKED.json");
    const std::string d = dir.path.string() + "/";
    const std::string op_sha = sha256_hex(manifest);
    const std::string au_sha = sha256_hex(authority);
    const std::string raw_sha(64, 'a');
    // Builds the thirteen publish words in usage order, with STEP fixed at 12. The arena files and
    // the pair directory never exist.
    const auto real = [&](std::string state, std::string op, std::string scheduler, std::string time,
                          std::string mass) {
        return std::vector<std::string>{"publish", d + state, d + "cp.f32le", raw_sha, d + "hi.f32le", raw_sha,
                                        d + op, op_sha, d + scheduler, "12", time, mass, d + "pair"};
    };
    // The fourteen publish-idealized words: the authority path and its true digest take the place
    // of the full state.
    const auto idealized = [&](std::string au, std::string op, std::string scheduler, std::string time,
                               std::string mass) {
        return std::vector<std::string>{"publish-idealized", d + au, au_sha, d + "cp.f32le", raw_sha,
                                        d + "hi.f32le", raw_sha, d + op, op_sha, d + scheduler, "12", time, mass,
                                        d + "pair"};
    };
    // With STEP 12, six_s passes the clock check and mass matches the authority, so rows built
    // from both fail only where another input is broken.
    const std::string six_s = "4018000000000000";
    const std::string mass = "427d1a94a2000000";
    const std::string not_bounded = "I/O error: child scheduler extension must be a bounded regular non-symlink file";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {real("state", "missing.json", "SCHEDULER.json", six_s, "427D1A94A2000000"),
         "MASS1_F64_BITS must be exactly 16 lower-case hexadecimal characters"},
        {real("state", "OPERATOR.json", "SCHEDULER.json", "7ff0000000000000", "x"), "MODEL_TIME_F64_BITS must be finite"},
        {real("state", "missing.json", "missing.json", six_s, mass),
         "I/O error: could not inspect child operator manifest " + d + "missing.json: No such file or directory (os "
         "error 2)"},
        {real("missing", "OPERATOR.json", "LINKED.json", six_s, mass), not_bounded},
        {real("missing", "OPERATOR.json", "BIG.json", six_s, mass), not_bounded},
        {real("missing", "OPERATOR.json", "SCHEDULER.json", "bff0000000000000", mass),
         "forecast model time must be finite and nonnegative; got -1.0"},
        {real("missing", "OPERATOR.json", "EMPTY.json", six_s, mass),
         "could not inspect child full-state " + d + "missing: No such file or directory (os error 2)"},
        {real("state", "OPERATOR.json", "EMPTY.json", six_s, mass),
         "child scheduler extension length is outside its v1 cap"},
        {real("state", "OPERATOR.json", "SCHEDULER.json", "4018000000000001", mass),
         "child model time does not equal completed steps times dt"},
        {real("state", "OPERATOR.json", "SCHEDULER.json", six_s, mass),
         "could not inspect child raw arena " + d + "cp.f32le: No such file or directory (os error 2)"},
        {idealized("missing.json", "missing.json", "SCHEDULER.json", six_s, mass),
         "could not inspect idealized post-step authority " + d + "missing.json: No such file or directory (os error 2)"},
        {idealized("AUTHORITY.json", "OPERATOR.json", "EMPTY.json", six_s, "3ff0000000000000"),
         "idealized post-step mass differs from its source authority"},
        {idealized("AUTHORITY.json", "OPERATOR.json", "EMPTY.json", six_s, mass),
         "child scheduler extension length is outside its v1 cap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ProgramRun run = ravell(c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ravell: " + c.err + "\n");
    }
    // No refusal, at any point in the order, left a pair directory behind.
    EXPECT_FALSE(fs::exists(dir / "pair"));
}

// Arenas of the sealed sizes that take no disk: the buffer is asked for before a byte is
// read. Under each address-space limit the command refuses in one line, never by abort.
TEST(RavellProgram, RefusesByNameTheMemoryAnAddressSpaceLimitDenies) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than these limits allow";
#endif
    TempDir dir;
    write_publish_documents(dir.path);
    // resize_file stretches each empty file to the named length without writing to it.
    for (const auto& [name, nbytes] : {std::pair{"cp.f32le", 976696992}, std::pair{"hi.f32le", 461340000}}) {
        write_file_bytes(dir / name, "");
        fs::resize_file(dir / name, nbytes);
    }
    const std::string d = dir.path.string() + "/";
    const std::string raw_sha(64, 'a');
    const std::vector<std::string> publish = {
        "publish", d + "state", d + "cp.f32le", raw_sha, d + "hi.f32le", raw_sha, d + "OPERATOR.json",
        sha256_hex(sample_operator_manifest()), d + "SCHEDULER.json", "12", "4018000000000000", "427d1a94a2000000",
        d + "pair"};
    const std::vector<std::string> before = directory_listing(dir.path);
    // ulimit -v counts kibibytes, so 16 becomes 16384. exec puts ravell in the shell's place, so
    // the status and output are ravell's own. "sh" fills $0, which leaves "$@" holding ravell's
    // path and the publish words.
    for (const int mib : {16, 64, 256}) {
        SCOPED_TRACE(mib);
        std::vector<std::string> args = {"-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$@\"", "sh",
                                         program_path("ravell").string()};
        args.insert(args.end(), publish.begin(), publish.end());
        const ProgramRun run = run_program("/bin/sh", args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        // The checkpoint arena's buffer is the one refused under every limit, so it is requested
        // before the history arena's.
        EXPECT_EQ(run.err, "ravell: child raw arena needs a 976696992-byte buffer, which this host did not give back\n");
        // The directory is unchanged: no pair and no staging directory remain.
        EXPECT_EQ(directory_listing(dir.path), before);
    }
}

// Accepts decimal digits with at most one leading plus and any number of leading zeros, over the
// full 64-bit range. UINT64_MAX passes and one more is refused. Minus signs, surrounding spaces, a
// doubled plus, exponents and empty or sign-only text all get the same message.
TEST(ParseStepArg, ReadsDecimalU64WithOnePlus) {
    const struct {
        std::string_view text;
        bool accepted;
        std::uint64_t value;
    } cases[] = {
        {"7", true, 7},
        {"+7", true, 7},
        {"007", true, 7},
        {"0", true, 0},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"7 ", false, 0},
        {" 7", false, 0},
        {"++7", false, 0},
        {"1e3", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::uint64_t> step = parse_step_arg(c.text);
        ASSERT_EQ(step.has_value(), c.accepted);
        // Comparing either the value's decimal text or the error text lets one expectation cover
        // both outcomes.
        EXPECT_EQ(step ? std::to_string(*step) : step.error(),
                  c.accepted ? std::to_string(c.value) : "STEP must be an unsigned integer");
    }
}

// The form, exactly 16 lower-case hex digits, is checked before finiteness. Sign is not checked,
// so negative zero and -1.0 pass. Upper-case or 15-digit text gets the form message, and the
// infinity and NaN patterns get the finiteness message. The name argument starts each message.
TEST(ParseFiniteF64BitsArg, ReadsTheFormThenTheFiniteness) {
    const struct {
        std::string_view text;
        std::string_view message;  // empty: accepted
    } cases[] = {
        {"3fe0000000000000", ""},
        {"bff0000000000000", ""},  // -1.0: the clock check refuses it later
        {"8000000000000000", ""},
        {"3FE0000000000000", "MODEL_TIME_F64_BITS must be exactly 16 lower-case hexadecimal characters"},
        {"3fe000000000000", "MODEL_TIME_F64_BITS must be exactly 16 lower-case hexadecimal characters"},
        {"7ff0000000000000", "MODEL_TIME_F64_BITS must be finite"},
        {"7ff8000000000000", "MODEL_TIME_F64_BITS must be finite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<double> value = parse_finite_f64_bits_arg(c.text, "MODEL_TIME_F64_BITS");
        EXPECT_EQ(value ? "" : value.error(), c.message);
    }
}

}  // namespace
}  // namespace child_post_step
