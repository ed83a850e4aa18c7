/*
 * Runs the built sarnet program as a child process and checks its exit status, standard output and
 * standard error byte for byte. The tests cover command-line refusals, the --abi answer, a
 * one-time initialization and the libm symbols the binary imports. They also run the compare and
 * render commands against a capture that a Python sample tool makes from a fresh initialization.
 * make_exact_capture is the shared setup: it initializes, then captures, and later tests reuse or
 * damage that capture. Several tests skip unless Python or a peer tool is on the path.
 */
#include "sarnet_cli/sarnet_cli.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Every malformed command line gets the same refusal: the whole usage text as one I/O error plus a
// line feed, with nothing saying which word was wrong.
const std::string usage_refusal = "sarnet: I/O error: " + sarnet_usage_text() + "\n";

TEST(SarnetProgram, RefusesEveryMalformedCommandLineWithOneMessage) {
    // Missing, extra or wrongly cased words all get the usage refusal, since command names are
    // matched case-sensitively. A well-formed command whose path does not exist instead reports
    // the system error for that path, with its errno number.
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
        {{"render-scientific-comparison", "/nonexistent", "x.png"},
         "sarnet: I/O error: cannot list native capture /nonexistent: No such file or directory (os error 2)\n"},
    };
    // Each refusal must exit with status 2 and write nothing to standard output. SCOPED_TRACE tags
    // any failure with the expected message, so the failing case can be told apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ProgramRun run = run_program(program_path("sarnet"), c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// The answer is one fixed identifier line; the same flag followed by an extra word is refused, as
// the case table above shows.
TEST(SarnetProgram, AnswersAbi) {
    const ProgramRun run = run_program(program_path("sarnet"), {"--abi"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "nimbrel-sarnet/v1\n");
    EXPECT_EQ(run.err, "");
}

TEST(SarnetProgram, InitializesOnceAndRefusesTheSameDirectoryAgain) {
    TempDir temp;
    // The directory name holds a byte that is not valid UTF-8. Unlike a command word, an operand
    // is accepted as raw path bytes.
    const std::string directory = (temp / "init\xff").string();  // operands are paths, not text
    const ProgramRun first = run_program(program_path("sarnet"), {"initialize-scientific", directory});
    ASSERT_EQ(first.exit_status, 0) << first.err;
    // Messages show the name in a different display form from the raw path, while the file system
    // keeps the original byte. Files are therefore read back through the raw name.
    const std::string shown = (temp / "init\xEF\xBF\xBD").string();
    const std::string manifest_sha256 = sha256_hex(read_file_bytes(temp / "init\xff" / "manifest.json"));
    // The printed digest must match that of the manifest file actually written, and the count and
    // byte total must match the writer's own summary.
    EXPECT_EQ(first.out, "initialized 25 arrays (50932572 bytes) in " + shown + "; manifest " + manifest_sha256 + "\n");

    // The second run fails at mkdir with EEXIST (os error 17). It must not touch the manifest,
    // whose digest is checked unchanged below.
    const ProgramRun second = run_program(program_path("sarnet"), {"initialize-scientific", directory});
    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(second.err, "sarnet: I/O error: scientific output directory must be new (" + shown +
                              "): File exists (os error 17)\n");
    EXPECT_EQ(sha256_hex(read_file_bytes(temp / "init\xff" / "manifest.json")), manifest_sha256);
}

// The state is defined by what libm's single-precision functions return, so the program
// must call them at run time rather than carry compile-time values.
TEST(SarnetProgram, ImportsTheSinglePrecisionFunctionsFromLibm) {
    NIMBREL_REQUIRE_PEER("nm");
    // nm -D --undefined-only lists the dynamic symbols the binary expects from shared libraries.
    // expf and powf must carry one exact symbol version, because the trailing line feed rules out
    // any longer version name; cosf and sinf may carry any version.
    const ProgramRun nm = run_program(find_on_path("nm"), {"-D", "--undefined-only", program_path("sarnet").string()});
    ASSERT_EQ(nm.exit_status, 0) << nm.err;
    for (std::string_view symbol : {" expf@GLIBC_2.27\n", " powf@GLIBC_2.27\n", " cosf@GLIBC_", " sinf@GLIBC_"}) {
        EXPECT_NE(nm.out.find(symbol), std::string::npos) << symbol << " in\n" << nm.out;
    }
}

namespace fs = std::filesystem;

// sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
// digest; if the tool prints nothing, the result is empty.
std::string sha256sum_of(const fs::path& file) {
    const ProgramRun run = run_program(find_on_path("sha256sum"), {file.string()});
    return run.out.substr(0, 64);
}

// An initialization directory from the program and an all-exact capture of it from the
// sample tool.
struct ExactCapture {
    fs::path init_dir, capture_dir;
};

// Uses EXPECT rather than ASSERT, so a failed step is reported but the paths are still returned,
// and the calling test fails later on.
ExactCapture make_exact_capture(const TempDir& temp) {
    ExactCapture made{temp / "init", temp / "capture"};
    const ProgramRun init = run_program(program_path("sarnet"), {"initialize-scientific", made.init_dir.string()});
    EXPECT_EQ(init.exit_status, 0) << init.err;
    const ProgramRun sample =
        run_python({source_path("programs/sarnet/native_comparison/tools/native_capture_sample.py").string(),
                    made.init_dir.string(), made.capture_dir.string()});
    EXPECT_EQ(sample.exit_status, 0) << sample.err;
    return made;
}

TEST(SarnetCompareScientific, FindsAnExactCaptureExactAndDrawsTheSameFigureBothWays) {
    NIMBREL_REQUIRE_PYTHON();
    NIMBREL_REQUIRE_PEER("sha256sum");
    NIMBREL_REQUIRE_PEER("pngcheck");
    TempDir temp;
    const ExactCapture capture = make_exact_capture(temp);
    const fs::path out = temp / "out";
    const ProgramRun compared =
        run_program(program_path("sarnet"), {"compare-scientific", capture.capture_dir.string(), out.string()});
    ASSERT_EQ(compared.exit_status, 0) << compared.err;
    EXPECT_EQ(compared.err, "");
    const std::string report = (out / "comparison.json").string();
    const std::string png = (out / "comparison.png").string();
    // Shapes differ by stagger. pi0 [126,126,42] has 666792 words: 576000 = 120*120*40 interior
    // plus 90792 boundary. u0 adds one in i (127*126*42 = 672084, interior 121*120*40 = 580800),
    // and w3d adds one in k (682668, interior 120*120*41 = 590400).
    EXPECT_TRUE(compared.out.starts_with(
        "pi0 [126, 126, 42]: 666792/666792 exact, max 0 ULP, max abs 0.000000000e0; interior 576000/576000, "
        "boundary 90792/90792\n"))
        << compared.out;
    // Only the presence of each line after some earlier line feed is pinned, not the order of
    // fields between the first and last lines.
    for (std::string_view line : {
             "\nu0 [127, 126, 42]: 672084/672084 exact, max 0 ULP, max abs 0.000000000e0; interior 580800/580800, "
             "boundary 91284/91284\n",
             "\nv3d [126, 127, 42]: 672084/672084 exact, max 0 ULP, max abs 0.000000000e0; interior 580800/580800, "
             "boundary 91284/91284\n",
             "\nw3d [126, 126, 43]: 682668/682668 exact, max 0 ULP, max abs 0.000000000e0; interior 590400/590400, "
             "boundary 92268/92268\n",
         }) {
        EXPECT_NE(compared.out.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(compared.out.ends_with("\ncompared 19 fields (19 bit-exact); report " + report + " (" +
                                       sha256sum_of(report) + "); PNG " + png + " (" + sha256sum_of(png) + ")\n"))
        << compared.out;
    // 19 field lines plus the closing summary give exactly 20 line feeds.
    EXPECT_EQ(std::count(compared.out.begin(), compared.out.end(), '\n'), 20);
    // Digests shared between the comparison and the sealed directory change no byte of it.
    EXPECT_EQ(read_file_bytes(out / "manifest.json"), read_file_bytes(capture.init_dir / "manifest.json"));

    // Python reads comparison.json on its own. For each field, the generated file's digest must
    // equal the native capture's, and both must match the bytes on disk. The exact-bit count must
    // equal the word total, which splits into interior plus boundary. The script prints the field
    // count.
    const ProgramRun parsed = run_python({"-c", R"(
import hashlib, json, os, sys
out, capture = sys.argv[1], sys.argv[2]
d = json.load(open(os.path.join(out, "comparison.json")))
assert (d["fields_exact"], d["fields_compared"], d["max_ulp"]) == (19, 19, 0), d
for f in d["fields"]:
    data = open(os.path.join(out, f["name"] + ".f32le"), "rb").read()
    native = open(os.path.join(capture, "post-getset-" + f["name"] + ".f32le"), "rb").read()
    assert f["generated_sha256"] == hashlib.sha256(data).hexdigest() == f["native_sha256"], f["name"]
    assert f["native_sha256"] == hashlib.sha256(native).hexdigest(), f["name"]
    assert f["all"]["exact_bits"] == f["all"]["words"] == f["interior"]["words"] + f["boundary"]["words"], f
print(len(d["fields"]))
)",
                                          out.string(), capture.capture_dir.string()});
    EXPECT_EQ(parsed.exit_status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "19\n");

    const fs::path figure = temp / "figure.png";
    const ProgramRun rendered = run_program(program_path("sarnet"), {"render-scientific-comparison",
                                                                     capture.capture_dir.string(), figure.string()});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.err;
    EXPECT_EQ(rendered.out,
              "rendered native scientific comparison to " + figure.string() + " (" + sha256sum_of(figure) + ")\n");
    // Rendering straight from the capture must give a PNG byte-identical to the one
    // compare-scientific wrote, and pngcheck then validates it.
    EXPECT_TRUE(read_file_bytes(figure) == read_file_bytes(png));
    EXPECT_EQ(fs::file_size(figure), figure_png_nbytes);
    const ProgramRun check = run_program(find_on_path("pngcheck"), {figure.string()});
    EXPECT_EQ(check.exit_status, 0) << check.out;
}

TEST(SarnetCompareScientific, PrintsWhatAnIndependentOracleFindsInADamagedCapture) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    const ExactCapture capture = make_exact_capture(temp);
    // Overwrites one 32-bit word in a captured field file, low byte first, at the given word
    // index; the file must already hold that word.
    const auto damage = [&](std::string_view name, std::size_t word, std::uint32_t bits) {
        const fs::path file = capture.capture_dir / ("post-getset-" + std::string(name) + ".f32le");
        std::string bytes = read_file_bytes(file);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * word + b] = static_cast<char>((bits >> (8 * b)) & 0xffu);
        write_file_bytes(file, bytes);
    };
    damage("tha", 200000, 0x7fc00000u);  // i 33, j 47, k 12: interior
    damage("u3d", 10, 0x3f800001u);      // first level: ghost
    // Three fields are damaged, so only 16 of the 19 stay bit-exact in the summary checked below.
    damage("th3d", 300001, 0x3f800000u);
    const fs::path out = temp / "out";
    const ProgramRun compared =
        run_program(program_path("sarnet"), {"compare-scientific", capture.capture_dir.string(), out.string()});
    ASSERT_EQ(compared.exit_status, 0) << compared.err;
    // The oracle is a separate Python implementation given the same initialization and damaged
    // capture. The program's field lines must begin with the oracle's lines verbatim, and its
    // comparison.json must match the oracle's byte for byte.
    const ProgramRun oracle =
        run_python({source_path("programs/sarnet/native_comparison/native_comparison_oracle.py").string(),
                    capture.init_dir.string(), capture.capture_dir.string(), (temp / "oracle.json").string(),
                    (temp / "oracle.lines").string()});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    const std::string lines = read_file_bytes(temp / "oracle.lines");
    EXPECT_TRUE(compared.out.starts_with(lines)) << compared.out;
    // tha's one damaged word counts against the interior, 575999 of 576000, while its boundary
    // stays all exact.
    EXPECT_NE(lines.find("tha [126, 126, 42]: 666791/666792 exact, max 4294967295 ULP, max abs inf; interior "
                         "575999/576000, boundary 90792/90792\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(compared.out.find("\ncompared 19 fields (16 bit-exact); report "), std::string::npos);
    EXPECT_EQ(read_file_bytes(out / "comparison.json"), read_file_bytes(temp / "oracle.json"));
}

// The comparison runs before any output exists: a refused capture leaves nothing, and an
// output that exists is refused only once the capture has passed, and is left untouched.
TEST(SarnetCompareScientific, ChecksTheCaptureBeforeTouchingAnyOutput) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    const ExactCapture capture = make_exact_capture(temp);
    const std::string missing = (temp / "missing").string();
    const std::string no_capture =
        "sarnet: I/O error: cannot list native capture " + missing + ": No such file or directory (os error 2)\n";
    // An existing empty directory and an existing file with known content are outputs that must be
    // refused and left as they are.
    fs::create_directory(temp / "taken");
    write_file_bytes(temp / "taken.png", "mine");
    // With a missing capture, the capture error wins even when the output already exists. Only
    // with a good capture is an existing output refused, and render-scientific-comparison reports
    // it as a bare EEXIST without the directory wording.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"compare-scientific", missing, (temp / "new").string()}, no_capture},
        {{"render-scientific-comparison", missing, (temp / "new.png").string()}, no_capture},
        {{"compare-scientific", missing, (temp / "taken").string()}, no_capture},
        {{"compare-scientific", capture.capture_dir.string(), (temp / "taken").string()},
         "sarnet: I/O error: scientific output directory must be new (" + (temp / "taken").string() +
             "): File exists (os error 17)\n"},
        {{"render-scientific-comparison", capture.capture_dir.string(), (temp / "taken.png").string()},
         "sarnet: I/O error: File exists (os error 17)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const ProgramRun run = run_program(program_path("sarnet"), c.args);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // No refusal created its output, and the outputs that already existed kept their content.
    EXPECT_FALSE(fs::exists(temp / "new"));
    EXPECT_FALSE(fs::exists(temp / "new.png"));
    EXPECT_TRUE(fs::is_empty(temp / "taken"));
    EXPECT_EQ(read_file_bytes(temp / "taken.png"), "mine");
}

}  // namespace
