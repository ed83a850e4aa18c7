/*
 * Tests the receipt text in three ways. It checks the text against a literal for hand-built facts,
 * checks that it matches after a publish and read-back for both kinds, and checks that it stays
 * the same across runs of the publish probe under different timing environment settings.
 */
#include "forecast/forecast_receipt.h"

#include <gtest/gtest.h>

#include "forecast/artifact_publisher.h"
#include "forecast/forecast_test_fixture.h"
#include "json/json.h"
#include "test_support/test_support.h"

namespace {

TEST(ForecastReceiptJson, PrintsTheEighteenMembersForEachKind) {
    // Each digest is 64 copies of a distinct letter (c contract, a artifact, h header, p payload),
    // so that a value put in the wrong member shows up in the expected text. The positional order
    // follows the struct.
    PublishedForecastArtifact facts{std::string(64, 'c'),
                                    std::string(64, 'a'),
                                    std::string(64, 'h'),
                                    std::string(64, 'p'),
                                    "0000000000000000",
                                    "3ff0000000000000",
                                    100,
                                    84,
                                    3,
                                    4,
                                    2,
                                    UINT64_MAX,
                                    ArtifactKind::history};
    // The expected literal lists all eighteen members with their keys in alphabetical order.
    EXPECT_EQ(forecast_receipt_json(facts),
              "{\"arrays\":3,\"artifact_nbytes\":100,\"artifact_sha256\":\"" + std::string(64, 'a') +
                  "\",\"atomic_write_contract\":\"create-new same-directory temporary file, write_all, sync_all, "
                  "create-new hard-link publish, unlink owned temporary; target is never overwritten\",\"capability\":"
                  "\"caller-contracted-observational-forecast-frame\",\"component_blobs\":2,\"contract_sha256\":\"" +
                  std::string(64, 'c') + "\",\"dt_f64_bits\":\"3ff0000000000000\",\"header_sha256\":\"" +
                  std::string(64, 'h') +
                  "\",\"kind\":\"forecast-history\",\"live_state_wiring\":\"deferred-no-cuda-device-copy-or-forecast-"
                  "driver-restore\",\"model_time_f64_bits\":\"0000000000000000\",\"payload_nbytes\":84,"
                  "\"payload_sha256\":\"" +
                  std::string(64, 'p') +
                  "\",\"scheduler_scalars\":4,\"schema\":\"nimbrel-cm1.forecast-vorn-receipt/v1\",\"snapshot_schema\":"
                  "\"nimbrel-cm1.forecast-history/generic-v1\",\"step\":18446744073709551615}");
    // Only the kind and the step change here. The three kind-derived members must switch, and a
    // step of 0 must print as 0.
    facts.kind = ArtifactKind::checkpoint;
    facts.step = 0;
    const std::string checkpoint = forecast_receipt_json(facts);
    EXPECT_NE(checkpoint.find("\"capability\":\"caller-contracted-complete-step-forecast-state\""), std::string::npos);
    EXPECT_NE(checkpoint.find("\"kind\":\"forecast-checkpoint\""), std::string::npos);
    EXPECT_NE(checkpoint.find("\"snapshot_schema\":\"nimbrel-cm1.forecast-checkpoint/generic-v1\",\"step\":0}"),
              std::string::npos);
}

// Each kind is published, then read back with the contract digest the publish reported. The
// reader's receipt must equal the publisher's receipt exactly.
TEST(ForecastReceiptJson, ReadBackRepeatsThePublication) {
    const TempDir dir;
    const FixtureFrame fixture = oracle_fixture();
    for (const ArtifactKind kind : {ArtifactKind::checkpoint, ArtifactKind::history}) {
        // The file suffix follows the kind, so the two publications never share a target.
        const std::string path = (dir / (kind == ArtifactKind::checkpoint ? "a.cm1fcp" : "a.cm1fhs")).string();
        const auto published =
            publish_forecast_artifact_of_kind(path, fixture.contract, frame_view(fixture.frame), kind);
        ASSERT_TRUE(published.has_value()) << published.error();
        const auto read = read_forecast_artifact(path, kind, published->contract_sha256);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(forecast_receipt_json(*read), forecast_receipt_json(*published));
    }
}

// Runs the probe as a separate process three times: with no setting, with the switch at 0 and with
// it at 1. Both the printed receipt and the file's bytes must equal those of the first run.
TEST(PublishTimingSwitch, ChangesNoByteOfTheArtifactOrTheReceipt) {
    const TempDir dir;
    std::string first_receipt, first_bytes;
    int n = 0;
    for (const std::vector<std::string>& env : std::vector<std::vector<std::string>>{
             {}, {"NIMBREL_CM1_PUBLISH_TIMING=0"}, {"NIMBREL_CM1_PUBLISH_TIMING=1"}}) {
        // Each run writes to a fresh target name, since the receipt's write contract says a target
        // is never overwritten.
        const std::string target = (dir / ("t" + std::to_string(n++) + ".cm1fcp")).string();
        const ProgramRun run = run_program(FORECAST_PUBLISH_PROBE, {target}, {}, env);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // The first run's output becomes the reference that the later runs are compared against.
        if (first_receipt.empty()) {
            first_receipt = run.out;
            first_bytes = read_file_bytes(target);
            continue;
        }
        EXPECT_EQ(run.out, first_receipt);
        EXPECT_EQ(read_file_bytes(target), first_bytes);
    }
}

}  // namespace
