// Benchmark driver for bench/forecast_publish.sh, bench/forecast_read.sh and bench/kestrine.sh
// (built by `make bench`).
//   forecast_driver publish NBYTES TARGET [history]  encode+publish a frame of NBYTES
//   forecast_driver read PATH CONTRACT_SHA256 [history]  read+verify an artifact (kind-generic reader)
//   forecast_driver inspect PATH CONTRACT_SHA256  read+verify a checkpoint as kestrine inspect does
// Prints the seconds of the measured call and its digest.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/args.h"
#include "base/large_bytes.h"
#include "base/publish_timing_internal.h"
#include "forecast/artifact_publisher.h"
#include "forecast/artifact_reader.h"
#include "sha256/sha256.h"

namespace {

constexpr int array_count = 16;

// The frame's words live in large-buffer memory, as every sealing tool's raw arena does:
// on a host where each first touch of a page is dear, a frame in plain heap memory makes
// the kernel's copy of the payload into the file cost several times the write itself.
using ArenaWords = std::vector<std::uint32_t, LargeBytesAllocator<std::uint32_t>>;

// 16 arrays of equal size (the payload split the way a model arena is), words from a
// 251-word cycle, all in one buffer that the carriers view, as a raw arena's are. The
// contract is settled before the buffer is allocated, so a size it refuses costs nothing.
Result<void> build_frame(std::uint64_t nbytes, ArenaWords& arena, ForecastContract& contract, ForecastFrame& frame) {
    const std::uint64_t words = nbytes / 4 / array_count;
    std::vector<ArraySpec> specs;
    for (int i = 0; i < array_count; ++i) {
        Result<ArraySpec> spec = new_array_spec("a" + std::to_string(10 + i), "bench", "1", "s",
                                                std::vector<std::int32_t>{0, static_cast<std::int32_t>(words - 1)},
                                                std::vector<std::uint64_t>{words});
        if (!spec) return fail(std::move(spec.error()));
        specs.push_back(std::move(*spec));
    }
    Result<ForecastContract> built = new_forecast_contract("bench", sha256_hex("c"), sha256_hex("e"), specs, {}, {});
    if (!built) return fail(std::move(built.error()));
    const Result<ForecastClock> clock = check_forecast_clock(1, 10.0, 1.0);
    if (!clock) return fail(clock.error());
    contract = std::move(*built);
    frame.clock = *clock;
    arena.resize(words * array_count);
    for (int i = 0; i < array_count; ++i) {
        std::uint32_t* carrier = arena.data() + i * words;
        for (std::uint64_t w = 0; w < words; ++w)
            carrier[w] = static_cast<std::uint32_t>(w % 251) * 0x01010101u + i;
        frame.arrays.push_back(ArrayCarrier{specs[i].name, {carrier, words}});
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const ArtifactKind kind = argc > 4 && std::string(argv[4]) == "history" ? ArtifactKind::history : ArtifactKind::checkpoint;
    if (mode == "publish" && argc >= 4) {
        const Result<std::uint64_t> nbytes = parse_u64_arg("NBYTES", argv[2]);
        if (!nbytes) return std::fprintf(stderr, "%s\n", nbytes.error().c_str()), 2;
        ArenaWords arena;
        ForecastContract contract;
        ForecastFrame frame;
        if (const Result<void> built = build_frame(*nbytes, arena, contract, frame); !built) {
            return std::fprintf(stderr, "%s\n", built.error().c_str()), 2;
        }
        const auto start = start_phase();
        const auto published = publish_forecast_artifact_of_kind(argv[3], contract, frame, kind);
        const double seconds = seconds_since(start);
        if (!published) return std::fprintf(stderr, "%s\n", published.error().c_str()), 2;
        std::printf("%.3f %s %s\n", seconds, published->artifact_sha256.c_str(), published->contract_sha256.c_str());
        // With NIMBREL_CM1_PUBLISH_TIMING=1 the phases go to standard error.
        for (const PublishTimingRecord& r : publish_timing_snapshot()) {
            std::fprintf(stderr, "phase %.*s %.3f s %llu bytes\n", static_cast<int>(r.phase.size()), r.phase.data(),
                         r.seconds, static_cast<unsigned long long>(r.bytes));
        }
        return 0;
    }
    if ((mode == "read" || mode == "inspect") && argc >= 4) {
        const auto start = start_phase();
        const auto artifact = mode == "inspect" ? read_forecast_artifact(argv[2], argv[3])
                                                : read_forecast_artifact(argv[2], kind, argv[3]);
        const double seconds = seconds_since(start);
        if (!artifact) return std::fprintf(stderr, "%s\n", artifact.error().c_str()), 2;
        std::printf("%.3f %s\n", seconds, artifact->facts.artifact_sha256.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: forecast_driver publish NBYTES TARGET | read|inspect PATH CONTRACT_SHA256\n");
    return 2;
}
