/*
 * Runs the tolvry program as a child process. For each case it checks the exit status, standard
 * output and the exact refusal on standard error. Cases cover the fixed answers, word and option
 * refusals, UTF-8 checks, the document printed for a namelist, and input files refused for their
 * kind or size. It also tests write_output_file directly: it creates only new files, requires an
 * existing parent directory, and removes the file when a write fails part way.
 */
#include "cm1_namelist/tolvry_cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "cm1_namelist/cm1_namelist_test_support.h"
#include "cm1_namelist/namelist_parser.h"
#include "cm1_namelist/support_schema.h"
#include "cm1_namelist/tolvry_files.h"
#include "test_support/test_support.h"

namespace {

// A refusal means exit status 2, nothing on standard output, and one "tolvry: " line on standard
// error.
void expect_refusal(const ProgramRun& run, const std::string& message) {
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tolvry: " + message + "\n");
}

TEST(TolvryCli, AnswersAbiAndSchema) {
    const ProgramRun abi = run_tolvry_program({"--abi"});
    EXPECT_EQ(abi.exit_status, 0);
    // Spelled out, so that an edit of the constant the program prints shows up here.
    EXPECT_EQ(abi.out,
              "kz3.cm1-r21.1-namelist-cli/v2;document_schema=kz3.cm1-r21.1-namelist-document/v1;"
              "support_schema=kz3.cm1-r21.1-configuration-support/v1;"
              "binding_schema=kz3.cm1-r21.1-configuration-binding/v1;"
              "inspection_schema=kz3.cm1-r21.1-namelist-inspection/v1\n");
    const ProgramRun schema = run_tolvry_program({"schema"});
    EXPECT_EQ(schema.exit_status, 0);
    EXPECT_TRUE(schema.out == std::string(compiled_support_schema_text) + "\n");
}

TEST(TolvryCli, RefusesWordsThatMatchNoCommand) {
    const std::string usage = "I/O error: " + std::string(tolvry_usage_text());
    // Each case fails the word-count bounds, an inspect input check, or command lookup. "--ABI" is
    // refused because command words match case-sensitively.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"schema", "extra"},
        {"bind", "a.nml"},
        {"inspect", "--json"},
        {"inspect", "a.nml", "b.nml", "--json"},
        {"normalize", "a.nml"},
        {"check-checkpoint"},
        {"--ABI"},
    };
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words.empty() ? std::string("(none)") : words[0] + " ...");
        expect_refusal(run_tolvry_program(words), usage);
    }
}

TEST(TolvryCli, WalksInspectOptionsToTheFirstError) {
    const std::string usage(tolvry_usage_text());
    struct OptionCase {
        std::vector<std::string> words;
        std::string message;
    };
    const OptionCase cases[] = {
        {{"inspect", "--unknown", "report", "x.nml"}, "I/O error: inspect options need --json\n" + usage},
        {{"inspect", "--json", "--unknown", "--json", "x.nml"},
         "unknown-field policy must be 'refuse' or 'report', not \"--json\""},
        {{"inspect", "--json", "--unknown"}, "I/O error: --unknown needs refuse or report"},
        {{"inspect", "--bogus", "--json", "x.nml"}, "I/O error: unknown inspect option \"--bogus\"\n" + usage},
        {{"inspect", "--json", "--unknown", "maybe", "--bogus"},
         "unknown-field policy must be 'refuse' or 'report', not \"maybe\""},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.message);
        expect_refusal(run_tolvry_program(c.words), c.message);
    }
}

TEST(TolvryCli, RefusesArgumentsThatAreNotUtf8) {
    // The argument count starts at 1 with the command word, and the invalid byte is shown as
    // U+FFFD.
    expect_refusal(run_tolvry_program({"inspect", "a\xff.nml"}),
                   "I/O error: argument 2 is not valid UTF-8: a\xef\xbf\xbd.nml");
}

// python's json reads the printed document; each value is written out by hand, the REALs by
// their bits. A file named "-" is a file, not standard input.
TEST(TolvryCli, InspectPrintsTheDocumentOfARegularFile) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    write_file_bytes(dir / "-", "&PARAM0 NX = 64 /\n&param1 dx = 1.5, tapfrq = 2.5d0 /\n&param15 doazimavg = T /\n");
    // The program runs with dir as its working directory, so "-" names the file just written
    // there.
    const ProgramRun run = run_tolvry_program({"inspect", "-"}, dir.path);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const ProgramRun oracle = run_json_oracle({"document", run.out});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    const std::string support_line = "support " + std::string(support_schema_sha256) + "\n";
    // Group and field names come out in lowercase whatever case the input used. The types follow
    // the schema table: dx is real32, and tapfrq is one of the real64 fields.
    EXPECT_EQ(oracle.out,
              "schema kz3.cm1-r21.1-namelist-document/v1\n"
              "authority CM1 r21.1\n" +
                  support_line +
                  "value param0.nx integer 64\n"
                  "value param1.dx real32 \"3fc00000\"\n"
                  "value param1.tapfrq real64 \"4004000000000000\"\n"
                  "value param15.doazimavg logical true\n"
                  "ok\n");
}

TEST(TolvryCli, RefusesInputsThatAreNotRegularFilesOrBreakTheCap) {
    TempDir dir;
    write_file_bytes(dir / "real.nml", "&param0 /\n");
    // The link points at a valid namelist, so its refusal depends only on the path being a
    // symlink.
    std::filesystem::create_symlink(dir / "real.nml", dir / "link.nml");
    std::filesystem::create_directory(dir / "folder.nml");
    write_file_bytes(dir / "empty.nml", "");
    write_file_bytes(dir / "big.nml", std::string(namelist_max_nbytes + 1, ' '));
    const std::string not_regular = "I/O error: CM1 NAMELIST input must be a regular non-symlink file";
    expect_refusal(run_tolvry_program({"inspect", (dir / "link.nml").string()}), not_regular);
    expect_refusal(run_tolvry_program({"inspect", (dir / "folder.nml").string()}), not_regular);
    expect_refusal(run_tolvry_program({"inspect", (dir / "missing.nml").string()}),
                   "I/O error: could not inspect NAMELIST " + (dir / "missing.nml").string() +
                       ": No such file or directory (os error 2)");
    // A zero-length file is outside the cap, just like one byte over namelist_max_nbytes.
    expect_refusal(run_tolvry_program({"inspect", (dir / "empty.nml").string()}),
                   "CM1 NAMELIST length is outside its v1 cap");
    expect_refusal(run_tolvry_program({"inspect", (dir / "big.nml").string()}),
                   "CM1 NAMELIST length is outside its v1 cap");
}

TEST(WriteOutputFile, CreatesNewFilesOnlyInExistingParents) {
    TempDir dir;
    const std::string target = (dir / "out.nml").string();
    ASSERT_TRUE(write_output_file(target, "abc").has_value());
    EXPECT_EQ(read_file_bytes(target), "abc");
    // The second write is refused because the file already exists, and the first contents are
    // kept.
    EXPECT_EQ(write_output_file(target, "xyz").error(), "I/O error: File exists (os error 17)");
    EXPECT_EQ(read_file_bytes(target), "abc");
    const std::string orphan = (dir / "no" / "out.nml").string();
    EXPECT_EQ(write_output_file(orphan, "x").error(),
              "I/O error: CM1 NAMELIST output parent does not exist: " + (dir / "no").string());
    // A parent that exists but is a regular file is reported as a missing parent.
    EXPECT_EQ(write_output_file((dir / "out.nml" / "x").string(), "x").error(),
              "I/O error: CM1 NAMELIST output parent does not exist: " + target);
    // The parent is the path less its last component; empty and "." components are no component.
    const std::string missing = (dir / "no").string();
    // Trailing slashes, repeated slashes and "." components are all ignored, so every one of these
    // paths names the parent "no".
    for (const std::string& path : {missing + "/out.nml/", missing + "//out.nml", missing + "/./out.nml",
                                    missing + "/out.nml/.", missing + "/./out.nml//"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(write_output_file(path, "x").error(),
                  "I/O error: CM1 NAMELIST output parent does not exist: " + missing);
    }
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    const Result<void> bare = write_output_file("bare.nml", "");
    // The working directory is restored before the assertion, so a failure cannot leave later
    // tests running inside dir.
    std::filesystem::current_path(here);
    ASSERT_TRUE(bare.has_value()) << bare.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "bare.nml"));
}

TEST(WriteOutputFile, RemovesItsOwnFileWhenTheWriteFails) {
    TempDir dir;
    const std::string target = (dir / "out.nml").string();
    // A file size limit makes the write fail part way (EFBIG once SIGXFSZ is ignored).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, passing the size limit makes the write fail with EFBIG instead of the
    // signal ending the test process.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result<void> written = write_output_file(target, std::string(4096, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "I/O error: File too large (os error 27)");
    // The partial file was created by this call, so it must be gone after the failure.
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
