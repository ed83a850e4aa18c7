// Benchmark driver for bench/lumvex_sealed.sh (built by `make bench`).
//   lumvex_sealed_driver publish DIR     a production-size reduced history frame DIR/frame.cm1fhs
//                                        (75 x 300 x 300, 16 mass carriers with pp3d, plus
//                                        base.pi0 and metrics.zf_profile) and the same th as GrADS
//                                        (DIR/th.bin, DIR/th.ctl); prints the contract SHA-256
//   lumvex_sealed_driver read PATH SHA   reads and verifies the frame only (the reader's memory)
//   lumvex_sealed_driver rebuild PATH SHA  reads the frame, then times the prs and zf rebuild
//                                        (best of 5); prints its seconds
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "forecast/artifact_publisher.h"
#include "forecast/artifact_reader.h"
#include "reduced_history/reduced_history.h"
#include "sha256/sha256.h"

namespace {

// One mass field is 75 × 300 × 300 = 6,750,000 float words, which is 27,000,000 bytes per carrier.
constexpr std::uint64_t nz = 75, ny = 300, nx = 300, mass_words = nz * ny * nx;

// Smooth fields with some structure, so the page is a picture and the colour scale is used.
float th_at(std::uint64_t k, std::uint64_t j, std::uint64_t i) {
    // The field rises 0.5 per level and carries a ripple of amplitude 4 across i and j. For
    // example, at k = 0, i = 0 the sine term is zero, giving 300.
    return 300.0f + 0.5f * static_cast<float>(k) +
           4.0f * std::sin(static_cast<float>(i) * 0.05f) * std::cos(static_cast<float>(j) * 0.04f);
}

// Fills 16 carriers in one buffer and registers each one, with its spec, through add. It appends
// the two profile arrays, seals the frame as a history artifact under the reduced-history profile,
// and then writes th again as raw GrADS data with a control file. It prints the contract digest
// that read and rebuild take.
int publish(const std::string& dir) {
    // The buffer holds 108,000,000 words. Its carriers only view it, so it has to stay alive until
    // the publish call returns.
    std::vector<std::uint32_t> arena(16 * mass_words);
    std::vector<ArraySpec> specs;
    ForecastFrame frame;
    // On a failed bounds or spec check, add appends nothing. Otherwise it appends to specs and
    // frame.arrays together, so entry n of each describes the same array.
    const auto add = [&](const std::string& name, std::vector<std::uint64_t> shape,
                         std::span<const std::uint32_t> words) -> Result<void> {
        Result<std::vector<std::int32_t>> bounds = one_based_bounds(shape, "bench extent does not fit i32");
        if (!bounds) return fail(std::move(bounds.error()));
        Result<ArraySpec> spec = new_array_spec(name, "bench field", "1", "mass", std::move(*bounds), std::move(shape));
        if (!spec) return fail(std::move(spec.error()));
        specs.push_back(std::move(*spec));
        frame.arrays.push_back(ArrayCarrier{name, words});
        return {};
    };
    // Carrier 0 is a small pp3d perturbation, carrier 1 is th, and carriers 2 to 15 are th shifted
    // by c - 1.
    for (std::uint64_t c = 0; c < 16; ++c) {
        std::uint32_t* words = arena.data() + c * mass_words;
        // i runs fastest, so word n is (k * ny + j) * nx + i, which matches the {nz, ny, nx}
        // shape.
        for (std::uint64_t k = 0, n = 0; k < nz; ++k)
            for (std::uint64_t j = 0; j < ny; ++j)
                for (std::uint64_t i = 0; i < nx; ++i, ++n) {
                    const float v = c == 0 ? 0.001f * std::sin(static_cast<float>(i + j) * 0.03f)  // pp3d
                                           : th_at(k, j, i) + static_cast<float>(c - 1);
                    // bit_cast stores the float's bits unchanged in the word.
                    words[n] = std::bit_cast<std::uint32_t>(v);
                }
        // Names run pp3d for c = 0, th for c = 1, and f2 to f15 for the rest (c = 5 gives "f5").
        const std::string name = c == 0 ? "pp3d" : c == 1 ? "th" : "f" + std::to_string(c);
        const Result<void> added = add(name, {nz, ny, nx}, {words, mass_words});
        if (!added) return std::fprintf(stderr, "%s\n", added.error().c_str()), 2;
    }
    // pi0 has nz entries, falling from 1.0 by 0.004 per level to 0.704 at k = 74. zf has nz + 1 =
    // 76 entries, from 0 to 18,750 in steps of 250.
    std::vector<std::uint32_t> pi0, zf;
    for (std::uint64_t k = 0; k < nz; ++k)
        pi0.push_back(std::bit_cast<std::uint32_t>(1.0f - 0.004f * static_cast<float>(k)));
    for (std::uint64_t k = 0; k <= nz; ++k)
        zf.push_back(std::bit_cast<std::uint32_t>(250.0f * static_cast<float>(k)));
    if (const Result<void> added = add("base.pi0", {nz}, pi0); !added) {
        return std::fprintf(stderr, "%s\n", added.error().c_str()), 2;
    }
    if (const Result<void> added = add("metrics.zf_profile", {nz + 1}, zf); !added) {
        return std::fprintf(stderr, "%s\n", added.error().c_str()), 2;
    }
    // Fixed digests of short strings keep the contract, and so its printed SHA-256, the same on
    // every run.
    const Result<ForecastContract> contract =
        new_forecast_contract(std::string(reduced_history_profile_id), sha256_hex("c"), sha256_hex("e"), specs, {}, {});
    if (!contract) return std::fprintf(stderr, "%s\n", contract.error().c_str()), 2;
    const Result<ForecastClock> clock = check_forecast_clock(1800, 900.0, 0.5);
    if (!clock) return std::fprintf(stderr, "%s\n", clock.error().c_str()), 2;
    frame.clock = *clock;
    const auto published =
        publish_forecast_artifact_of_kind(dir + "/frame.cm1fhs", *contract, frame, ArtifactKind::history);
    if (!published) return std::fprintf(stderr, "%s\n", published.error().c_str()), 2;
    // Writes carrier 1 (th), which starts at word mass_words, byte for byte as it sits in memory.
    std::ofstream(dir + "/th.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(arena.data() + mass_words), static_cast<std::streamsize>(mass_words * 4));
    // The control file describes a 300 × 300 grid, 75 levels listed 1 to 75 by the lambda, one
    // time step and the single variable th.
    std::ofstream(dir + "/th.ctl") << "dset ^th.bin\nxdef 300 linear 0 1\nydef 300 linear 0 1\nzdef 75 levels"
                                   << [] {
                                          std::string levels;
                                          for (int k = 1; k <= 75; ++k)
                                              levels += " " + std::to_string(k);
                                          return levels;
                                      }()
                                   << "\ntdef 1 linear 0z1jan2000 1hr\nvars 1\nth 75 0 theta\nendvars\n";
    std::printf("%s\n", published->contract_sha256.c_str());
    return 0;
}

}  // namespace

// Every usage error or failure ends with status 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "publish" && argc == 3) return publish(argv[2]);
    if ((mode == "read" || mode == "rebuild") && argc == 4) {
        // The frame is verified against the given contract SHA-256. Read mode stops here, so it
        // measures only the reader.
        const Result<ForecastArtifact> artifact = read_forecast_artifact(argv[2], ArtifactKind::history, argv[3]);
        if (!artifact) return std::fprintf(stderr, "%s\n", artifact.error().c_str()), 2;
        if (mode == "read") return 0;
        // Starting best at 1e9 lets the first run replace it. The artifact is read once, so only
        // reconstruction is timed, and the fastest of five runs is kept.
        double best = 1e9;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            // Each run rebuilds from the same arrays, and only the error is checked.
            const auto rebuilt = reconstruct_reduced_history(artifact->contract.profile_id,
                                                             artifact->contract.array_specs, artifact->arrays);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!rebuilt) return std::fprintf(stderr, "%s\n", rebuilt.error().c_str()), 2;
            best = std::min(best, seconds);
        }
        std::printf("%.4f\n", best);
        return 0;
    }
    std::fprintf(stderr, "usage: lumvex_sealed_driver publish DIR | read PATH SHA | rebuild PATH SHA\n");
    return 2;
}
