#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// FIPS 180-4 SHA-256. Whole blocks are compressed straight from the caller's bytes with
// the SHA instructions where the processor has them (chosen once per process).
struct Sha256 {
    std::array<std::uint8_t, 64> buffer{};
    std::array<std::uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::uint64_t buffered = 0;
    std::uint64_t total = 0;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

void sha256_update(Sha256& state, const void* data, std::size_t nbytes);
inline void sha256_update(Sha256& state, std::string_view bytes) { sha256_update(state, bytes.data(), bytes.size()); }
// Feeds the same bytes to two digests (a part and the whole it lies in) in one pass: with
// the SHA instructions the two streams' rounds interleave, so the pair costs little more
// than one digest.
void sha256_update_two(Sha256& first, Sha256& second, const void* data, std::size_t nbytes);
Sha256Digest sha256_finish(Sha256& state);
std::string sha256_digest_hex(const Sha256Digest& digest);

std::string sha256_hex(const void* data, std::size_t nbytes);
inline std::string sha256_hex(std::string_view bytes) { return sha256_hex(bytes.data(), bytes.size()); }

// Compresses floor(nbytes / 64) consecutive blocks into the chaining value.
void sha256_compress(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t nbytes);

// A named float32 carrier, its words kept as raw bit patterns.
struct Float32CarrierView {
    std::string_view name;
    std::span<const std::uint32_t> words;
};

// SHA-256 of all carriers' words, in list order, each word as its 4 little-endian bytes;
// names are not hashed. Equals the digest of the raw arena holding them back to back.
std::string sha256_hex_of_carriers(std::span<const Float32CarrierView> carriers);
