// SHA-256 throughput of each compression path over one 1 GiB buffer, and of the full
// update/finish road through the chosen path. NIMBREL_SHA256_BENCH_FILE names a file to
// hash instead of the generated buffer, so a peer can be timed on the very same bytes; the
// label of each run carries the digest for that comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sha256/sha256.h"
#include "sha256/sha256_internal.h"

namespace {

const std::vector<std::uint8_t>& bench_buffer() {
    static const std::vector<std::uint8_t> buffer = [] {
        if (const char* path = std::getenv("NIMBREL_SHA256_BENCH_FILE")) {
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
            in.seekg(0).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            return bytes;
        }
        std::vector<std::uint8_t> bytes(std::size_t{1} << 30);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i % 251);
        return bytes;
    }();
    return buffer;
}

void hash_whole_buffer(benchmark::State& state, Sha256Path path) {
    if (path == Sha256Path::shani && sha256_path_for_features(sha256_cpu_features()) != Sha256Path::shani) {
        state.SkipWithError("processor lacks the SHA extensions, SSSE3 or SSE4.1");
        return;
    }
    const std::vector<std::uint8_t>& buffer = bench_buffer();
    sha256_force_path_for_tests(path);
    std::string digest;
    for (auto _ : state) {
        digest = sha256_hex(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(digest.data());
    }
    sha256_force_path_for_tests(Sha256Path::undecided);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
    state.SetLabel(digest);
}

// Two digests of the same bytes in one pass (a part and its whole): the rate counts the
// bytes once, so beside the one-stream rate it shows what the second digest costs.
void BM_sha256_shani_two_streams(benchmark::State& state) {
    if (sha256_path_for_features(sha256_cpu_features()) != Sha256Path::shani) {
        state.SkipWithError("processor lacks the SHA extensions, SSSE3 or SSE4.1");
        return;
    }
    const std::vector<std::uint8_t>& buffer = bench_buffer();
    sha256_force_path_for_tests(Sha256Path::shani);
    std::string digest;
    for (auto _ : state) {
        Sha256 first;
        Sha256 second;
        sha256_update(second, buffer.data(), 5);  // the two streams on different block offsets
        sha256_update_two(first, second, buffer.data() + 5, buffer.size() - 5);
        benchmark::DoNotOptimize(sha256_finish(first));
        digest = sha256_digest_hex(sha256_finish(second));
    }
    sha256_force_path_for_tests(Sha256Path::undecided);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
    state.SetLabel(digest);
}

// The rates the large buffer is held to: the same bytes' first MiB, which stays in the
// cache, hashed 1,024 times over (as one stream, or as the two-stream pair above), so an
// iteration does the 1 GiB buffer's work.
void hash_in_cache(benchmark::State& state, bool is_two_streams) {
    if (sha256_path_for_features(sha256_cpu_features()) != Sha256Path::shani) {
        state.SkipWithError("processor lacks the SHA extensions, SSSE3 or SSE4.1");
        return;
    }
    constexpr std::size_t span_nbytes = std::size_t{1} << 20;
    const std::vector<std::uint8_t>& buffer = bench_buffer();
    const std::size_t repeats = buffer.size() / span_nbytes;
    sha256_force_path_for_tests(Sha256Path::shani);
    for (auto _ : state) {
        Sha256 first;
        Sha256 second;
        sha256_update(second, buffer.data(), 5);
        for (std::size_t i = 0; i < repeats; ++i) {
            if (is_two_streams) {
                sha256_update_two(first, second, buffer.data(), span_nbytes);
            } else {
                sha256_update(first, buffer.data(), span_nbytes);
            }
        }
        benchmark::DoNotOptimize(sha256_finish(first));
        benchmark::DoNotOptimize(sha256_finish(second));
    }
    sha256_force_path_for_tests(Sha256Path::undecided);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * repeats * span_nbytes));
}

void BM_sha256_shani_in_cache(benchmark::State& state) { hash_in_cache(state, false); }
void BM_sha256_shani_two_streams_in_cache(benchmark::State& state) { hash_in_cache(state, true); }

void BM_sha256_portable(benchmark::State& state) { hash_whole_buffer(state, Sha256Path::portable); }
void BM_sha256_shani(benchmark::State& state) { hash_whole_buffer(state, Sha256Path::shani); }

BENCHMARK(BM_sha256_portable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_sha256_shani)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_sha256_shani_two_streams)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_sha256_shani_in_cache)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_sha256_shani_two_streams_in_cache)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
