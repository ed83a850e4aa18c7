#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/test_support.h"

// The envelope generator beside these tests (structural_envelope_fixture.py). ctest hands
// tests only the folder of the programs, so the script is found from this source file.
inline std::filesystem::path structural_fixture_script() {
    return std::filesystem::path(__FILE__).parent_path() / "structural_envelope_fixture.py";
}

// Writes a valid envelope of the lane to `output`, sealed with the pin table this build was
// configured with; the caller has checked for python3.
inline testing::AssertionResult write_fixture_envelope(std::string_view lane, const std::filesystem::path& output) {
    const ProgramRun run = run_python({structural_fixture_script().string(), std::string(lane), output.string(),
                                       "--pins", NIMBREL_DEPLOYMENT_PINS_TABLE});
    if (run.exit_status != 0) return testing::AssertionFailure() << "fixture " << lane << ": " << run.err;
    return testing::AssertionSuccess();
}
