#include <algorithm>
#include <atomic>

#include "sha256/sha256_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Racing first callers all compute and store the same answer, so relaxed order is enough.
std::atomic<Sha256Path> chosen_path{Sha256Path::undecided};

// Bit 0 marks the word as known; bits 1 to 3 hold the three features.
std::atomic<std::uint8_t> cached_feature_bits{0};
constexpr std::uint8_t features_known = 1, has_sha = 2, has_ssse3 = 4, has_sse41 = 8;

std::uint8_t query_feature_bits() {
    std::uint8_t bits = features_known;
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 7 is asked for only where the processor reports it; otherwise SHA counts as absent.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 29)) != 0) bits |= has_sha;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        if ((ecx & (1u << 9)) != 0) bits |= has_ssse3;
        if ((ecx & (1u << 19)) != 0) bits |= has_sse41;
    }
#endif
    return bits;
}

Sha256Path decide_path() {
    const Sha256Path path = sha256_path_for_features(sha256_cpu_features());
    chosen_path.store(path, std::memory_order_relaxed);
    return path;
}

}  // namespace

Sha256Path sha256_path_for_features(const Sha256CpuFeatures& features) {
    // Checked in this order, the first missing one deciding: all three or the portable rounds.
    if (!features.sha) return Sha256Path::portable;
    if (!features.ssse3) return Sha256Path::portable;
    if (!features.sse41) return Sha256Path::portable;
    return Sha256Path::shani;
}

Sha256CpuFeatures sha256_cpu_features() {
    std::uint8_t bits = cached_feature_bits.load(std::memory_order_relaxed);
    if (bits == 0) {
        bits = query_feature_bits();
        cached_feature_bits.store(bits, std::memory_order_relaxed);
    }
    return {.sha = (bits & has_sha) != 0, .ssse3 = (bits & has_ssse3) != 0, .sse41 = (bits & has_sse41) != 0};
}

Sha256Path sha256_chosen_path() { return chosen_path.load(std::memory_order_relaxed); }

void sha256_force_path_for_tests(Sha256Path path) { chosen_path.store(path, std::memory_order_relaxed); }

void sha256_compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t nbytes) {
    Sha256Path path = chosen_path.load(std::memory_order_relaxed);
    if (path == Sha256Path::undecided) path = decide_path();
#if defined(__x86_64__)
    if (path == Sha256Path::shani) return sha256_compress_shani(state, blocks, nbytes);
#endif
    sha256_compress_portable(state, blocks, nbytes);
}

void sha256_compress_two(std::array<std::uint32_t, 8>& first, const std::uint8_t* first_blocks,
                         std::array<std::uint32_t, 8>& second, const std::uint8_t* second_blocks, std::size_t nbytes) {
    Sha256Path path = chosen_path.load(std::memory_order_relaxed);
    if (path == Sha256Path::undecided) path = decide_path();
#if defined(__x86_64__)
    if (path == Sha256Path::shani) return sha256_compress_shani_two(first, first_blocks, second, second_blocks, nbytes);
#endif
    // The portable rounds gain nothing from interleaving; alternating in chunks that stay in
    // the cache still reads the bytes from memory once.
    constexpr std::size_t chunk_nbytes = 16384;
    for (std::size_t done = 0; done < nbytes; done += chunk_nbytes) {
        const std::size_t count = std::min(chunk_nbytes, nbytes - done);
        sha256_compress_portable(first, first_blocks + done, count);
        sha256_compress_portable(second, second_blocks + done, count);
    }
}
