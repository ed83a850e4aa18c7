#include "sample_words/sample_words.h"

#include <bit>
#include <cmath>

namespace {

std::uint64_t stream_seed(std::string_view stream) {
    std::uint64_t seed = 0xcbf29ce484222325;  // FNV-1a
    for (const char c : stream)
        seed = (seed ^ static_cast<std::uint8_t>(c)) * 0x100000001b3;
    return seed;
}

// splitmix64 of the word index: any word can be computed without its predecessors.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

}  // namespace

void fill_sample_words(std::string_view stream, std::uint64_t first, std::span<std::uint32_t> words) {
    const std::uint64_t seed = stream_seed(stream);
    // A positive scale per stream, between 2^-10 and 2^10, so carriers differ in magnitude.
    const float scale = std::ldexp(1.0f, static_cast<int>(seed % 21) - 10);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t r = mix(seed ^ (first + i));
        const float unit = 0.25f + static_cast<float>(r >> 40) * 0x1p-24f;  // [0.25, 1.25)
        words[i] = std::bit_cast<std::uint32_t>(unit * scale);
    }
}
