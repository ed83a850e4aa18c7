/*
 * Checks the dorvish command line both through the built program and by calling
 * convert_build_arguments and the layout code directly. The dispatch cases pin the exact stdout,
 * stderr and exit status for each form, including wrong counts, wrong case and non-UTF-8 words.
 * Layout refusals come from inventory documents built by the shared test helpers. The build cases
 * place ten words so that only the first broken one can be reported. A last test sends output to
 * /dev/full and expects exit status 101.
 */
#include "cartesian_restart/dorvish_cli.h"

#include <gtest/gtest.h>

#include <vector>

#include "cartesian_restart/restart_layout.h"
#include "restart_test_documents.h"
#include "test_support/test_support.h"

namespace {

// Runs the built dorvish binary with the given words and returns its exit status and captured
// streams.
ProgramRun dorvish(const std::vector<std::string>& args) { return run_program(program_path("dorvish"), args); }

// A usage refusal is printed as an I/O error whose text is the usage lines, ending in a line
// break.
const std::string usage_refusal =
    "dorvish: I/O error: usage:\n"
    "  dorvish --abi\n"
    "  dorvish layout INVENTORY.json\n"
    "  dorvish build RAW_ARENA OUTPUT.cm1fcp RAW_SHA INVENTORY.json STEP \\\n"
    "      MODEL_TIME_F64_BITS DT_F64_BITS PHYSICS_STEP SOLVE3_STEP \\\n"
    "      DOMAINLOCX_F64_BITS DOMAINLOCY_F64_BITS MASS1_F64_BITS SCHEDULER.json\n"
    "  dorvish inspect INPUT.cm1fcp CONTRACT_SHA ARTIFACT_SHA INVENTORY_SHA\n"
    "  dorvish restore INPUT.cm1fcp OUTPUT_DIR CONTRACT_SHA ARTIFACT_SHA INVENTORY_SHA\n";

// The smallest scheduler blob the tests write: the schema tag and an empty entries object.
const std::string scheduler = R"({"entries":{},"schema":"kz3.cartesian-restart-scheduler/v1"})";

TEST(DorvishCli, DispatchesByWordCountAndFirstWord) {
    // Python is needed because the layout text is checked with python_json_round_trips at the end.
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    write_file_bytes(dir / "inventory.json", inventory_text());
    const std::string inventory = (dir / "inventory.json").string();
    // The expected layout is computed in-process from the same inventory text, so the program's
    // stdout must match the library's text byte for byte, plus a newline.
    const std::string layout = *restart_layout_json(*parse_restart_inventory(inventory_text()));
    const std::vector<std::string> thirteen(13, "x");
    // Forms match only on an exact word count and an exact, case-sensitive first word. Every
    // mismatch, including no words at all and a non-UTF-8 first word, gives the same usage refusal
    // on stderr and nothing on stdout.
    const struct {
        std::vector<std::string> words;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--abi"}, 0, "kz3.cartesian-restart-cli/v1;carrier_abi=kz3.cartesian-restart-carriers/v1\n", ""},
        {{"layout", inventory}, 0, layout + "\n", ""},
        {{}, 2, "", usage_refusal},
        {{"--abi", "x"}, 2, "", usage_refusal},
        {{"--ABI"}, 2, "", usage_refusal},
        {{"layout"}, 2, "", usage_refusal},
        {{"layout", inventory, "x"}, 2, "", usage_refusal},
        {{"Layout", inventory}, 2, "", usage_refusal},
        {{"inspect", inventory}, 2, "", usage_refusal},
        {{"restore", "a", "b", "c", "d"}, 2, "", usage_refusal},
        {{"build", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, 2, "", usage_refusal},
        {{"build", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}, 2, "", usage_refusal},
        {{"\xff", inventory}, 2, "", usage_refusal},
        // Pins are judged before any file is looked at: "a" does not exist.
        {{"inspect", "a", "b", "c", "d"},
         2,
         "",
         "dorvish: expected Cartesian restart artifact SHA-256 must be 64 lower-case hexadecimal characters\n"},
        {{"restore", "a", "b", "c", "d", "e"},
         2,
         "",
         "dorvish: expected Cartesian restart artifact SHA-256 must be 64 lower-case hexadecimal characters\n"},
        {{"layout", (dir / "missing.json").string()},
         2,
         "",
         "dorvish: I/O error: could not inspect restart inventory " + (dir / "missing.json").string() +
             ": No such file or directory (os error 2)\n"},
        // A path that is not UTF-8 is used as given and shown with U+FFFD.
        {{"layout", (dir / "n\xff.json").string()},
         2,
         "",
         "dorvish: I/O error: could not inspect restart inventory " + (dir / "n\xef\xbf\xbd.json").string() +
             ": No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        // The trace names the first word and the word count, since several rows share a first
        // word.
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0] + " x" + std::to_string(c.words.size()));
        const ProgramRun run = dorvish(c.words);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    // A second JSON implementation must accept the canonical layout text as well.
    EXPECT_TRUE(python_json_round_trips(layout));
}

TEST(DorvishCli, LayoutRefusalsComeFromTheInventoryAndTheContract) {
    TempDir dir;
    // Each document breaks one rule: a trailing line break makes the bytes non-canonical,
    // 2147483648 is one past the i32 maximum, mass1_f64 collides with a scheduler scalar name, and
    // a 65536 x 65536 "<f4" array goes over the byte limit shown in the message.
    const struct {
        std::string document;
        std::string err;
    } cases[] = {
        {inventory_text({{"lane", ""}}) + "\n",
         "dorvish: Cartesian restart inventory is not canonical JSON; the envelope "
         "binds the exact bytes\n"},
        {inventory_text({{"carriers", "[" + carrier_text("<f4", "a", "[2147483648]") + "]"}}),
         "dorvish: Cartesian extent does not fit i32\n"},
        {inventory_text({{"carriers", "[" + carrier_text("<f4", "mass1_f64", "[1]") + "]"}}),
         "dorvish: forecast contract name \"mass1_f64\" is reused across carrier categories (at scheduler scalar)\n"},
        {inventory_text({{"carriers", "[" + carrier_text("<f4", "a", "[65536,65536]") + "]"}}),
         "dorvish: forecast contract permits 17181966336 array/component bytes; maximum is 17179869184\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // The same path is rewritten for each case, so each run sees only its own document.
        write_file_bytes(dir / "inventory.json", c.document);
        const ProgramRun run = dorvish({"layout", (dir / "inventory.json").string()});
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// Build's words are converted in a fixed order; each row breaks one word and every word
// converted after it, so only the first failing check can be the one reported.
TEST(DorvishCli, BuildConvertsItsArgumentsInOrder) {
    TempDir dir;
    write_file_bytes(dir / "inventory.json", inventory_text());
    write_file_bytes(dir / "bad-inventory.json", "{}");
    write_file_bytes(dir / "scheduler.json", scheduler);
    const std::string good_inventory = (dir / "inventory.json").string();
    const std::string bad_inventory = (dir / "bad-inventory.json").string();
    const std::string good_scheduler = (dir / "scheduler.json").string();
    const std::string missing_scheduler = (dir / "missing.json").string();
    // STEP, MODEL_TIME, DT, PHYSICS, SOLVE3, DOMAINLOCX, DOMAINLOCY, MASS1, SCHEDULER, INVENTORY
    using Row = std::vector<std::string>;
    const std::string t = "4008000000000000";  // 3.0
    const std::string one = "3ff0000000000000";
    // STEP refuses a minus sign, an exponent, a decimal point, an empty word and a non-UTF-8 byte,
    // while the "+3" row passes STEP and fails at MODEL_TIME, so a leading plus is accepted.
    // 18446744073709551616 is one past the u64 maximum, so overflow is refused rather than
    // wrapped. In the two bff0000000000000 rows with an all-zero DT, the inventory row fails
    // first, and with a good inventory the model time is refused before dt.
    const struct {
        Row words;
        std::string err;
    } cases[] = {
        {{"-0", "x", "x", "x", "x", "x", "x", "x", missing_scheduler, bad_inventory},
         "I/O error: STEP must be an unsigned integer"},
        {{"1e3", t, one, "3", "3", one, one, one, good_scheduler, good_inventory},
         "I/O error: STEP must be an unsigned integer"},
        {{"12.0", t, one, "3", "3", one, one, one, good_scheduler, good_inventory},
         "I/O error: STEP must be an unsigned integer"},
        {{"", t, one, "3", "3", one, one, one, good_scheduler, good_inventory},
         "I/O error: STEP must be an unsigned integer"},
        {{"\xff", t, one, "3", "3", one, one, one, good_scheduler, good_inventory},
         "I/O error: STEP must be an unsigned integer"},
        {{"+3", "4008000000000000x", "x", "x", "x", "x", "x", "x", missing_scheduler, bad_inventory},
         "I/O error: MODEL_TIME_F64_BITS must be exactly 16 lower-case hexadecimal characters"},
        {{"3", "4008000000000000", "7ff0000000000000", "x", "x", "x", "x", "x", missing_scheduler, bad_inventory},
         "I/O error: DT_F64_BITS must encode a finite binary64 value"},
        {{"3", t, one, "-1", "x", "x", "x", "x", missing_scheduler, bad_inventory},
         "I/O error: PHYSICS_STEP must be an unsigned integer"},
        {{"3", t, one, "3", "18446744073709551616", "x", "x", "x", missing_scheduler, bad_inventory},
         "I/O error: SOLVE3_STEP must be an unsigned integer"},
        {{"3", t, one, "3", "3", "3FF0000000000000", "x", "x", missing_scheduler, bad_inventory},
         "I/O error: DOMAINLOCX_F64_BITS must be exactly 16 lower-case hexadecimal characters"},
        {{"3", t, one, "3", "3", one, "fff8000000000000", "x", missing_scheduler, bad_inventory},
         "I/O error: DOMAINLOCY_F64_BITS must encode a finite binary64 value"},
        {{"3", t, one, "3", "3", one, one, "x", missing_scheduler, bad_inventory},
         "I/O error: MASS1_F64_BITS must be exactly 16 lower-case hexadecimal characters"},
        {{"3", "bff0000000000000", "0000000000000000", "3", "3", one, one, one, missing_scheduler, bad_inventory},
         "I/O error: could not inspect scheduler blob " + missing_scheduler +
             ": No such file or directory (os error 2)"},
        {{"3", "bff0000000000000", "0000000000000000", "3", "3", one, one, one, good_scheduler, bad_inventory},
         R"(Cartesian restart inventory keys are {}; expected {"carriers", "dt_f64_bits", "grid_shape_zyx", )"
         R"("grid_spacing_m_f64_bits", "identity_sha256", "lane", "model", "schema", "source_identity_sha256"})"},
        {{"3", "bff0000000000000", "0000000000000000", "3", "3", one, one, one, good_scheduler, good_inventory},
         "forecast model time must be finite and nonnegative; got -1.0"},
        {{"3", t, "0000000000000000", "3", "3", one, one, one, good_scheduler, good_inventory},
         "forecast dt must be finite and positive; got 0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const Row& w = c.words;
        // The words follow the usage order: RAW_ARENA, OUTPUT and RAW_SHA, then the inventory path
        // w[9], the eight numbers w[0] to w[7] and the scheduler path w[8]. RAW_SHA is never
        // valid, yet each row fails on its own word, because conversion does not judge RAW_SHA.
        const std::vector<std::string> words = {"build",
                                                (dir / "raw.f32le").string(),
                                                (dir / "out.cm1fcp").string(),
                                                "NOT-A-SHA",
                                                w[9],
                                                w[0],
                                                w[1],
                                                w[2],
                                                w[3],
                                                w[4],
                                                w[5],
                                                w[6],
                                                w[7],
                                                w[8]};
        const std::vector<std::string_view> views(words.begin(), words.end());
        // The converter and the running program must give the same message, which shows that the
        // program refuses during conversion, before the build starts.
        const Result<RestartBuildInputs> inputs = convert_build_arguments(views);
        ASSERT_FALSE(inputs.has_value());
        EXPECT_EQ(inputs.error(), c.err);
        const ProgramRun run = dorvish(words);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.err, "dorvish: " + c.err + "\n");
        EXPECT_EQ(run.out, "");
    }
}

TEST(DorvishCli, BuildKeepsEveryConvertedValue) {
    TempDir dir;
    write_file_bytes(dir / "inventory.json", inventory_text());
    write_file_bytes(dir / "scheduler.json", scheduler);
    // RAW_SHA and the counters are the build's to judge; conversion passes them on.
    const std::vector<std::string> words = {"build",
                                            "raw",
                                            "out.cm1fcp",
                                            "XYZ",
                                            (dir / "inventory.json").string(),
                                            "+3",
                                            "3fd3333333333334",
                                            "3fb999999999999a",
                                            "2",
                                            "4",
                                            "8000000000000000",
                                            "c000000000000000",
                                            "0000000000000000",
                                            (dir / "scheduler.json").string()};
    // Conversion keeps every bit pattern exactly, including a negative zero and a zero MASS1, and
    // it accepts counters that differ from STEP, since those are the build's checks.
    const std::vector<std::string_view> views(words.begin(), words.end());
    const Result<RestartBuildInputs> inputs = convert_build_arguments(views);
    ASSERT_TRUE(inputs.has_value()) << inputs.error();
    EXPECT_EQ(inputs->raw_arena_path, "raw");
    EXPECT_EQ(inputs->output_path, "out.cm1fcp");
    EXPECT_EQ(inputs->raw_sha256, "XYZ");
    EXPECT_EQ(inputs->clock.step, 3u);
    EXPECT_EQ(inputs->clock.model_time_f64_bits, 0x3fd3333333333334u);
    EXPECT_EQ(inputs->clock.dt_f64_bits, 0x3fb999999999999au);
    EXPECT_EQ(inputs->physics_step, 2u);
    EXPECT_EQ(inputs->solve3_step, 4u);
    EXPECT_EQ(inputs->domainlocx_f64_bits, 0x8000000000000000u);
    EXPECT_EQ(inputs->domainlocy_f64_bits, 0xc000000000000000u);
    EXPECT_EQ(inputs->mass1_f64_bits, 0u);
    EXPECT_EQ(inputs->inventory.bytes, inventory_text());
    EXPECT_EQ(inputs->scheduler_bytes, scheduler);
    // The build judges RAW_SHA's form first, so "XYZ" is refused before the zero MASS1 or the
    // mismatched physics and solve3 counters could be.
    const ProgramRun run = dorvish(words);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "dorvish: expected Cartesian arena SHA-256 must be 64 lower-case hexadecimal characters\n");
}

TEST(DorvishCli, ALineThatCannotBeWrittenStopsWith101) {
    // /dev/full makes every write fail. A stdout line that cannot be written and a refusal that
    // cannot reach stderr both end the program with 101 instead of 0 or 2.
    const ProgramRun out =
        run_program("/bin/sh", {"-c", "exec \"$0\" --abi >/dev/full", program_path("dorvish").string()});
    EXPECT_EQ(out.exit_status, 101);
    const ProgramRun err =
        run_program("/bin/sh", {"-c", "exec \"$0\" nope 2>/dev/full", program_path("dorvish").string()});
    EXPECT_EQ(err.exit_status, 101);
}

}  // namespace
