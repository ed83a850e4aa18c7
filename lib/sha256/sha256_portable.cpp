/*
 * Compresses whole 64-byte blocks into an eight-word chaining value with plain 32-bit integer
 * rounds, the path taken wherever the SHA instructions are not. sha256_compress_portable walks the
 * buffer one block at a time, and compress_block runs the 64 rounds on each, reading big-endian
 * message words and the round constants defined here, which the SHA-instruction path also reads
 * four at a time.
 */
#include <bit>

#include "sha256/sha256_internal.h"

const std::array<std::uint32_t, 64> sha256_round_constants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// Message words are big-endian whatever the host's order: bytes 01 02 03 04 give 0x01020304.
std::uint32_t load_u32_be(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::uint32_t big_sigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
std::uint32_t big_sigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
std::uint32_t small_sigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
std::uint32_t small_sigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }

void compress_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
    // The schedule is kept as a ring of the last 16 words: word t lands where word t - 16 was.
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t)
        w[t] = load_u32_be(block + 4 * t);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Fully unrolled, the eight working words rotate by renaming instead of by moves.
#pragma GCC unroll 64
    for (int t = 0; t < 64; ++t) {
        if (t >= 16) {
            // Updated in place: before the add, w[t & 15] still holds word t - 16, the fourth term
            // of the sum, while (t - 2) & 15, (t - 7) & 15 and (t - 15) & 15 pick words t - 2, t -
            // 7 and t - 15 out of the ring.
            w[t & 15] += small_sigma1(w[(t - 2) & 15]) + w[(t - 7) & 15] + small_sigma0(w[(t - 15) & 15]);
        }
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t1 = h + big_sigma1(e) + choose + sha256_round_constants[t] + w[t & 15];
        const std::uint32_t t2 = big_sigma0(a) + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the incoming value, not stored over it, which is what chains
    // each block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void sha256_compress_portable(std::array<std::uint32_t, 8>& state, const std::uint8_t* blocks, std::size_t nbytes) {
    // A tail under 64 bytes is never read: an nbytes of 63 compresses nothing and leaves the state
    // unchanged.
    for (std::size_t block_count = nbytes / 64; block_count > 0; --block_count, blocks += 64) {
        compress_block(state, blocks);
    }
}
