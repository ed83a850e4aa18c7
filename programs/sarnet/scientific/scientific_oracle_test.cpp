// The built program's initialization directory against an independent regeneration of the
// state in python3 (binary32 rounding after every operation, the same libm functions).
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/test_support.h"

// The python programs sit beside this source; ctest hands tests only the folder of the programs.
namespace {

TEST(ScientificOracle, ProgramArraysMatchIndependentRegenerationByteForByte) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    const ProgramRun oracle = run_python(
        {(std::filesystem::path(__FILE__).parent_path() / "scientific_state_oracle.py").string(), temp.path.string()});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    const ProgramRun program = run_program(program_path("sarnet"), {"initialize-scientific", (temp / "init").string()});
    ASSERT_EQ(program.exit_status, 0) << program.err;

    for (const char* name : {"xh", "xf", "yh", "yf",  "zh", "zf",  "pi0", "prs0", "rho0", "thv0", "th0", "rth0", "qv0",
                             "u0", "v0", "ua", "u3d", "va", "v3d", "wa",  "w3d",  "ppi",  "pp3d", "tha", "th3d"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(name) + ".f32le";
        const std::string expected = read_file_bytes(temp / file);
        const std::string found = read_file_bytes(temp / "init" / file);
        ASSERT_EQ(found.size(), expected.size());
        std::size_t first_difference = found.size();
        for (std::size_t n = 0; n < found.size(); ++n) {
            if (found[n] != expected[n]) {
                first_difference = n;
                break;
            }
        }
        EXPECT_EQ(first_difference, found.size()) << "first differing word " << first_difference / 4;
    }
}

}  // namespace
