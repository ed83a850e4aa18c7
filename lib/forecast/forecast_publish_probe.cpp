// Test helper: publishes the fixture frame to the path given and prints its forecast
// receipt, so tests can compare runs under different environments.
#include <cstdio>
#include <string>

#include "base/program_output.h"
#include "forecast/artifact_publisher.h"
#include "forecast/forecast_receipt.h"
#include "forecast/forecast_test_fixture.h"

int main(int argc, char** argv) {
    ignore_write_signals();
    if (argc != 2) return 2;
    const FixtureFrame fixture = sized_fixture(1 << 21);  // 8 MiB + 3: the threaded path
    const Result<PublishedForecastArtifact> published =
        publish_forecast_artifact(argv[1], fixture.contract, frame_view(fixture.frame));
    if (!published) {
        std::fprintf(stderr, "%s\n", published.error().c_str());
        return 2;
    }
    std::printf("%s\n", forecast_receipt_json(*published).c_str());
    return 0;
}
