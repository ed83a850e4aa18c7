/*
 * Runs the pelmor program once per command line in cli_cases against a fixture folder, comparing
 * exit status, standard output and standard error exactly, with {d} expanded in each. The cases
 * cover usage and --abi, leading plus signs, bounds of the window, the input's type and size,
 * overflow of NX by NY, and refusal of an existing output. After all runs, taken must keep its
 * content and o must never appear, because every case that names o is refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export_common/export_cli_test_util.h"
#include "test_support/test_support.h"

namespace {

// out and err are the whole expected streams, each either empty or one line.
struct CliCase {
    std::vector<std::string_view> args;
    int status;
    std::string_view out, err;
};

// The fixture: in.f64le holds 3 x 2 values (0.5, 1 .. 5), short.f64le one byte less,
// link.f64le a symbolic link to in.f64le, taken an existing output, sub a folder.
const CliCase cli_cases[] = {
    {{}, 2, "", "ERROR: usage: pelmor INPUT.f64le OUTPUT.f32le NX NY I_START I_END J_START J_END\n"},
    {{"--abi"}, 0, "nimbrel-pelmor/v1\n", ""},
    {{"--abi", "x"}, 2, "", "ERROR: usage: pelmor INPUT.f64le OUTPUT.f32le NX NY I_START I_END J_START J_END\n"},
    {{"--abi", "{d}/o", "1", "1", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: inspect --abi: No such file or directory (os error 2)\n"},
    {{"{d}/in.f64le", "{d}/o1", "3", "2", "0", "2", "0", "1"},
     0,
     "PASS nimbrel-pelmor/v1 shape=3x2 range=[0.5,5] output={d}/o1\n",
     ""},
    {{"{d}/in.f64le", "{d}/o2", "+3", "+2", "+1", "+1", "+1", "+1"},
     0,
     "PASS nimbrel-pelmor/v1 shape=1x1 range=[4,4] output={d}/o2\n",
     ""},
    {{"{d}/in.f64le", "{d}/o", "-1", "2", "0", "0", "0", "0"}, 2, "", "ERROR: NX must be a non-negative integer\n"},
    {{"{d}/in.f64le", "{d}/o", "3", "2", "0", "1.5", "0", "0"}, 2, "", "ERROR: I_END must be a non-negative integer\n"},
    {{"{d}/in.f64le", "{d}/o", "3", "2", "0", "0", "0", ""}, 2, "", "ERROR: J_END must be a non-negative integer\n"},
    {{"{d}/in.f64le", "{d}/o", "3", "2", "2", "1", "0", "0"},
     2,
     "",
     "ERROR: window must be non-empty and inside NX by NY\n"},
    {{"{d}/in.f64le", "{d}/o", "3", "2", "0", "3", "0", "0"},
     2,
     "",
     "ERROR: window must be non-empty and inside NX by NY\n"},
    {{"{d}/in.f64le", "{d}/o", "3", "2", "0", "0", "0", "2"},
     2,
     "",
     "ERROR: window must be non-empty and inside NX by NY\n"},
    {{"{d}/empty", "{d}/o", "0", "0", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: window must be non-empty and inside NX by NY\n"},
    {{"{d}/missing", "{d}/o", "3", "2", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: inspect {d}/missing: No such file or directory (os error 2)\n"},
    {{"{d}/link.f64le", "{d}/o", "3", "2", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: input must be a regular non-symlink file\n"},
    {{"{d}/sub", "{d}/o", "3", "2", "0", "0", "0", "0"}, 2, "", "ERROR: input must be a regular non-symlink file\n"},
    {{"{d}/in.f64le", "{d}/taken", "3", "2", "0", "0", "0", "0"}, 2, "", "ERROR: refusing to replace {d}/taken\n"},
    {{"{d}/in.f64le", "{d}/link.f64le", "3", "2", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: refusing to replace {d}/link.f64le\n"},
    {{"{d}/short.f64le", "{d}/o", "3", "2", "0", "0", "0", "0"}, 2, "", "ERROR: input has 47 bytes, expected 48\n"},
    {{"{d}/in.f64le", "{d}/o", "4294967296", "4294967296", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: source cell count overflows usize\n"},
    {{"{d}/in.f64le", "{d}/o", "4611686018427387904", "1", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: source byte count overflows usize\n"},
    {{"{d}/in.f64le", "{d}/taken/x/o", "3", "2", "0", "0", "0", "0"},
     2,
     "",
     "ERROR: create {d}/taken/x: Not a directory (os error 20)\n"},
};

// NX = NY = 2^32 overflows the cell count, while 2^62 by 1 fits as cells and overflows only at 8
// bytes per value. The window 0 0 0 0 passes, so these refusals come from the file checks.
TEST(PelmorProgram, AnswersEachCommandLineWithOneLineAndItsStatus) {
    const TempDir dir;
    // Stored row by row as a 3 x 2 grid. The full window spans 0.5 to 5, and the window i=1, j=1
    // picks index 1*3+1 = 4, value 4, giving range [4,4].
    const std::vector<double> values = {0.5, 1, 2, 3, 4, 5};
    std::string bytes(values.size() * 8, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    write_file_bytes(dir / "in.f64le", bytes);
    // 47 bytes, one short of 3 * 2 * 8, for the size refusal.
    write_file_bytes(dir / "short.f64le", bytes.substr(1));
    // Exists only for the 0 by 0 case, which the window check refuses first.
    write_file_bytes(dir / "empty", "");
    // An existing output, and also a plain file used as a parent folder in taken/x/o, which gives
    // "Not a directory".
    write_file_bytes(dir / "taken", "x");
    // Refused as input because it is not a regular non-symlink file, and refused as output because
    // it leads to an existing file.
    std::filesystem::create_symlink(dir / "in.f64le", dir / "link.f64le");
    std::filesystem::create_directory(dir / "sub");
    const std::string d = dir.path.string();
    for (const CliCase& c : cli_cases) {
        const std::vector<std::string> args = expand_fixture_args(c.args, d);
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramRun run = run_program(program_path("pelmor"), args);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out, expand_fixture_dir(c.out, d));
        EXPECT_EQ(run.err, expand_fixture_dir(c.err, d));
    }
    EXPECT_EQ(read_file_bytes(dir / "taken"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "o"));
}

}  // namespace
