// The x86 paths of the PNG checksums, each built for its own instructions with a target
// attribute, so the rest of the binary runs on any x86-64.
#include "png/png_checksums.h"

#if defined(__x86_64__)
#include <immintrin.h>

bool cpu_has_pclmul_sse41() { return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"); }
bool cpu_has_ssse3() { return __builtin_cpu_supports("ssse3"); }

namespace {

__m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// One lane carried forward: its low half times k's low, its high half times k's high, and
// the next 16 bytes added.
[[gnu::target("pclmul,sse4.1")]] __m128i fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

[[gnu::target("ssse3")]] std::uint32_t horizontal_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

// CRC-32 by folding: four 128-bit lanes are carried forward 64 bytes at a time with
// carry-less multiplies by x^(512+-32) mod P, folded into one lane, reduced to 64 and 32
// bits and finished with a Barrett reduction (the constants are those of the reflected
// polynomial 0x104C11DB7). Tails shorter than a lane go through the table.
[[gnu::target("pclmul,sse4.1")]] std::uint32_t crc32_update_pclmul(std::uint32_t crc, const std::uint8_t* data,
                                                                   std::size_t nbytes) {
    if (nbytes < 64) return crc32_update_portable(crc, data, nbytes);
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(data + 16), x3 = load(data + 32), x4 = load(data + 48);
    data += 64;
    nbytes -= 64;
    __m128i k = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    for (; nbytes >= 64; data += 64, nbytes -= 64) {
        x1 = fold(x1, k, load(data));
        x2 = fold(x2, k, load(data + 16));
        x3 = fold(x3, k, load(data + 32));
        x4 = fold(x4, k, load(data + 48));
    }
    k = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    for (; nbytes >= 16; data += 16, nbytes -= 16)
        x1 = fold(x1, k, load(data));

    // 128 to 64 bits, then to 32, then Barrett.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    k = _mm_set_epi64x(0, 0x163cd6124);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00));
    k = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, mask32), k, 0x00);
    crc = static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2b), 1));
    return crc32_update_portable(crc, data, nbytes);
}

// Adler-32 32 bytes at a time: psadbw sums the bytes for the first sum, pmaddubsw weighs
// them 32..1 for the second; both sums are reduced once per 5536 bytes, before they could
// pass 32 bits.
[[gnu::target("ssse3")]] std::uint32_t adler32_update_ssse3(std::uint32_t adler, const std::uint8_t* data,
                                                            std::size_t nbytes) {
    constexpr std::uint32_t modulus = 65521;
    constexpr std::size_t blocks_per_run = 5552 / 32;
    std::uint32_t a = adler & 0xffff;
    std::uint32_t b = adler >> 16;
    const __m128i weights_high = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weights_low = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    std::size_t blocks = nbytes / 32;
    nbytes -= blocks * 32;
    while (blocks > 0) {
        const std::size_t run = blocks < blocks_per_run ? blocks : blocks_per_run;
        blocks -= run;
        __m128i earlier_a = _mm_cvtsi32_si128(static_cast<int>(a * run));  // each block adds 32 x a
        __m128i sum_a = zero;
        __m128i sum_b = _mm_cvtsi32_si128(static_cast<int>(b));
        for (std::size_t i = 0; i < run; ++i, data += 32) {
            const __m128i first = load(data);
            const __m128i second = load(data + 16);
            earlier_a = _mm_add_epi32(earlier_a, sum_a);
            sum_a = _mm_add_epi32(sum_a, _mm_add_epi32(_mm_sad_epu8(first, zero), _mm_sad_epu8(second, zero)));
            sum_b = _mm_add_epi32(sum_b, _mm_madd_epi16(_mm_maddubs_epi16(first, weights_high), ones));
            sum_b = _mm_add_epi32(sum_b, _mm_madd_epi16(_mm_maddubs_epi16(second, weights_low), ones));
        }
        sum_b = _mm_add_epi32(sum_b, _mm_slli_epi32(earlier_a, 5));
        a = (a + horizontal_sum(sum_a)) % modulus;
        b = horizontal_sum(sum_b) % modulus;
    }
    return adler32_update_portable(b << 16 | a, data, nbytes);
}

#else
bool cpu_has_pclmul_sse41() { return false; }
bool cpu_has_ssse3() { return false; }
std::uint32_t crc32_update_pclmul(std::uint32_t crc, const std::uint8_t* data, std::size_t nbytes) {
    return crc32_update_portable(crc, data, nbytes);
}
std::uint32_t adler32_update_ssse3(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes) {
    return adler32_update_portable(adler, data, nbytes);
}
#endif
