// The one function of the module built for the SHA extensions. Only this function carries
// the target attribute, so no shared inline code compiled for SSE4.1 can leak into the rest
// of the program and the binary still runs on any x86-64; the dispatcher calls it only
// after CPUID has confirmed all three extensions.
#if defined(__x86_64__)

#include <immintrin.h>

#include "sha256/sha256_internal.h"

// Four rounds: the message group plus its constants feeds two applications of the
// two-round instruction, (C,D,G,H) first, then (A,B,E,F) with the upper two words.
#define SHA256_QUAD_ROUNDS(group, index)                                                                            \
    do {                                                                                                            \
        __m128i wk = _mm_add_epi32(                                                                                 \
            group, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_round_constants.data() + 4 * (index)))); \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                               \
        wk = _mm_shuffle_epi32(wk, 0x0e);                                                                           \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);                                                               \
    } while (0)

// The schedule over a ring of four groups: next = msg2(msg1(g0, g1) + (g3:g2 >> 32), g3),
// where `pending` already holds msg1(g0, g1) and becomes the next group.
#define SHA256_NEXT_GROUP(pending, newest, previous)                            \
    do {                                                                        \
        pending = _mm_add_epi32(pending, _mm_alignr_epi8(newest, previous, 4)); \
        pending = _mm_sha256msg2_epu32(pending, newest);                        \
    } while (0)

// Rounds of group `current`, then the schedule work it unlocks: the next group completed
// and msg1 started on the one before, which then waits for its last part three groups on.
#define SHA256_SCHEDULED_GROUP(index, current, next, previous) \
    do {                                                       \
        SHA256_QUAD_ROUNDS(current, index);                    \
        SHA256_NEXT_GROUP(next, current, previous);            \
        previous = _mm_sha256msg1_epu32(previous, current);    \
    } while (0)

[[gnu::target("sha,ssse3,sse4.1")]] void sha256_compress_shani(std::array<std::uint32_t, 8>& state,
                                                               const std::uint8_t* blocks, std::size_t nbytes) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // Lanes named high lane first: the loaded words become (A,B,E,F) and (C,D,G,H).
    const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4)), 0x1b);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

    for (std::size_t block_count = nbytes / 64; block_count > 0; --block_count, blocks += 64) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        const auto* words = reinterpret_cast<const __m128i*>(blocks);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(words), byte_swap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(words + 1), byte_swap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(words + 2), byte_swap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(words + 3), byte_swap);

        SHA256_QUAD_ROUNDS(m0, 0);
        SHA256_QUAD_ROUNDS(m1, 1);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        SHA256_QUAD_ROUNDS(m2, 2);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        SHA256_SCHEDULED_GROUP(3, m3, m0, m2);
        SHA256_SCHEDULED_GROUP(4, m0, m1, m3);
        SHA256_SCHEDULED_GROUP(5, m1, m2, m0);
        SHA256_SCHEDULED_GROUP(6, m2, m3, m1);
        SHA256_SCHEDULED_GROUP(7, m3, m0, m2);
        SHA256_SCHEDULED_GROUP(8, m0, m1, m3);
        SHA256_SCHEDULED_GROUP(9, m1, m2, m0);
        SHA256_SCHEDULED_GROUP(10, m2, m3, m1);
        SHA256_SCHEDULED_GROUP(11, m3, m0, m2);
        SHA256_SCHEDULED_GROUP(12, m0, m1, m3);
        SHA256_QUAD_ROUNDS(m1, 13);
        SHA256_NEXT_GROUP(m2, m1, m0);
        SHA256_QUAD_ROUNDS(m2, 14);
        SHA256_NEXT_GROUP(m3, m2, m1);
        SHA256_QUAD_ROUNDS(m3, 15);
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    // Back to (A,B,C,D) and (E,F,G,H).
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef SHA256_QUAD_ROUNDS
#undef SHA256_NEXT_GROUP
#undef SHA256_SCHEDULED_GROUP

#endif
