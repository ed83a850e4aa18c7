// The carrier model against a generator written from the carrier table alone: every profile,
// the full domain under both admissions and two bounded crops, compared by contract text and
// digest, and the production contract also through `kestrine layout`.
#include <gtest/gtest.h>

#include <sstream>

#include "json/json_access.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "kz3_test_fixtures.h"
#include "sha256/sha256.h"
#include "test_support/test_support.h"

namespace {

// Runs `kestrine layout` on the manifest and returns its contract digest, or an error text that
// cannot equal a digest.
std::string layout_contract_sha256(const std::filesystem::path& manifest) {
    const ProgramRun run = run_program(program_path("kestrine"), {"layout", manifest.string()});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The last byte of the output, taken to be a trailing newline, is dropped before canonical
    // parsing.
    const Result<JsonValue> layout = parse_canonical_json(run.out.substr(0, run.out.size() - 1));
    if (!layout) return "layout is not canonical JSON: " + layout.error();
    return (**json_require_key(*layout, "contract_sha256")).text;
}

// Each oracle line is compared with the C++ contract by canonical text and by digest. The
// production case must also match what `kestrine layout` reports.
TEST(IndependentContractOracle, AgreesOnEveryProfileAndCrop) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir dir;
    write_file_bytes(dir / "pins.json", authority_pins_table());
    const std::string manifest_text = sample_operator_manifest_text();
    write_file_bytes(dir / "manifest.json", manifest_text);
    const std::string manifest_sha = sha256_hex(manifest_text);
    // The oracle reads only the pins table and the manifest digest, so agreement does not come
    // from sharing C++ code.
    const ProgramRun oracle =
        run_python({source_path("programs/kestrine/kz3_checkpoint/independent_contract_oracle.py").string(),
                    (dir / "pins.json").string(), manifest_sha});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    ASSERT_EQ(oracle.err, "");

    // Each line holds the profile, crop origin y and x, crop ny and nx, the admission, the
    // contract digest, and then the contract text to the end of the line.
    std::istringstream lines(oracle.out);
    std::string line;
    std::size_t case_count = 0;
    std::string production_sha;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        unsigned profile = 0, admission = 0;
        CaptureSelection s;
        std::string oracle_sha, oracle_text;
        fields >> profile >> s.crop_origin_y >> s.crop_origin_x >> s.crop_ny >> s.crop_nx >> admission >> oracle_sha;
        std::getline(fields >> std::ws, oracle_text);  // the contract text holds blanks
        SCOPED_TRACE(line.substr(0, 40));
        // Rejects short lines and out-of-range enum values before they are cast.
        ASSERT_TRUE(fields && profile < 5 && admission < 2);
        s.profile = static_cast<CheckpointProfile>(profile);
        s.admission = static_cast<CaptureAdmission>(admission);
        const Result<ForecastContract> contract = build_checkpoint_contract(s, manifest_sha);
        ASSERT_TRUE(contract.has_value()) << contract.error();
        EXPECT_EQ(json_to_canonical_string(forecast_contract_to_json(*contract)), oracle_text);
        EXPECT_EQ(forecast_contract_sha256(*contract), oracle_sha);
        // Profile 0 with admission 0 is the case compared with the layout command. If several
        // lines match, the last one read is kept.
        if (profile == 0 && admission == 0) production_sha = oracle_sha;
        ++case_count;
    }
    // 20 cases are five profiles times four selections: the full domain under two admissions plus
    // two bounded crops.
    EXPECT_EQ(case_count, 20u);
    EXPECT_EQ(layout_contract_sha256(dir / "manifest.json"), production_sha);
}

}  // namespace
