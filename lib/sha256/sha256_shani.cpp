// The module's functions built for the SHA extensions. Only these two functions carry the
// target attribute (their steps are macros, not inline functions), so no shared inline code
// compiled for SSE4.1 can leak into the rest of the program and the binary still runs on
// any x86-64; the dispatcher calls them only after CPUID has confirmed all three extensions.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

#include "sha256/sha256_internal.h"

namespace {

// Measured over buffers of a gigabyte: any distance from 1 to 8 KiB gives the in-cache
// rate; 256 bytes is too close to hide the memory's latency.
constexpr std::uintptr_t sha256_prefetch_distance = 4096;

}  // namespace

// Every step names the stream it works on by a suffix `s` of its variables (abef_a,
// m0_b...), so one list of steps serves one stream or two interleaved ones.

// Four rounds: the message group plus its constants feeds two applications of the
// two-round instruction, (C,D,G,H) first, then (A,B,E,F) with the upper two words.
#define SHA256_QUAD_ROUNDS(s, group, index)                                                                         \
    do {                                                                                                            \
        __m128i wk = _mm_add_epi32(                                                                                 \
            group##s,                                                                                               \
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256_round_constants.data() + 4 * (index))));        \
        cdgh##s = _mm_sha256rnds2_epu32(cdgh##s, abef##s, wk);                                                      \
        wk = _mm_shuffle_epi32(wk, 0x0e);                                                                           \
        abef##s = _mm_sha256rnds2_epu32(abef##s, cdgh##s, wk);                                                      \
    } while (0)

// The schedule over a ring of four groups: next = msg2(msg1(g0, g1) + (g3:g2 >> 32), g3),
// where `pending` already holds msg1(g0, g1) and becomes the next group.
#define SHA256_NEXT_GROUP(s, pending, newest, previous)                                  \
    do {                                                                                 \
        pending##s = _mm_add_epi32(pending##s, _mm_alignr_epi8(newest##s, previous##s, 4)); \
        pending##s = _mm_sha256msg2_epu32(pending##s, newest##s);                        \
    } while (0)

#define SHA256_START_GROUP(s, previous, current) previous##s = _mm_sha256msg1_epu32(previous##s, current##s)

// Rounds of group `current`, then the schedule work it unlocks: the next group completed
// and msg1 started on the one before, which then waits for its last part three groups on.
#define SHA256_SCHEDULED_GROUP(s, index, current, next, previous) \
    do {                                                          \
        SHA256_QUAD_ROUNDS(s, current, index);                    \
        SHA256_NEXT_GROUP(s, next, current, previous);            \
        SHA256_START_GROUP(s, previous, current);                 \
    } while (0)

// Lanes named high lane first: the loaded words become (A,B,E,F) and (C,D,G,H).
#define SHA256_LOAD_STATE(s, words)                                                                            \
    __m128i abef##s, cdgh##s;                                                                                  \
    do {                                                                                                       \
        const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0xb1); \
        const __m128i efgh =                                                                                   \
            _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>((words) + 4)), 0x1b);           \
        abef##s = _mm_alignr_epi8(cdab, efgh, 8);                                                              \
        cdgh##s = _mm_blend_epi16(efgh, cdab, 0xf0);                                                           \
    } while (0)

// Back to (A,B,C,D) and (E,F,G,H).
#define SHA256_STORE_STATE(s, words)                                                                          \
    do {                                                                                                      \
        const __m128i feba = _mm_shuffle_epi32(abef##s, 0x1b);                                                \
        const __m128i dchg = _mm_shuffle_epi32(cdgh##s, 0xb1);                                                \
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_blend_epi16(feba, dchg, 0xf0));               \
        _mm_storeu_si128(reinterpret_cast<__m128i*>((words) + 4), _mm_alignr_epi8(dchg, feba, 8));            \
    } while (0)

#define SHA256_LOAD_MESSAGE(s, blocks)                                                             \
    const __m128i abef_in##s = abef##s;                                                            \
    const __m128i cdgh_in##s = cdgh##s;                                                            \
    __m128i m0##s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks)), byte_swap);      \
    __m128i m1##s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks) + 1), byte_swap);  \
    __m128i m2##s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks) + 2), byte_swap);  \
    __m128i m3##s = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks) + 3), byte_swap)

#define SHA256_ADD_BLOCK_INPUT(s)                  \
    do {                                           \
        abef##s = _mm_add_epi32(abef##s, abef_in##s); \
        cdgh##s = _mm_add_epi32(cdgh##s, cdgh_in##s); \
    } while (0)

// The 64 rounds of one block, each step applied to every stream EACH names before the next
// step starts, so the streams' dependency chains overlap in the pipeline.
#define SHA256_BLOCK_ROUNDS(EACH)                         \
    EACH(SHA256_QUAD_ROUNDS, m0, 0);                      \
    EACH(SHA256_QUAD_ROUNDS, m1, 1);                      \
    EACH(SHA256_START_GROUP, m0, m1);                     \
    EACH(SHA256_QUAD_ROUNDS, m2, 2);                      \
    EACH(SHA256_START_GROUP, m1, m2);                     \
    EACH(SHA256_SCHEDULED_GROUP, 3, m3, m0, m2);          \
    EACH(SHA256_SCHEDULED_GROUP, 4, m0, m1, m3);          \
    EACH(SHA256_SCHEDULED_GROUP, 5, m1, m2, m0);          \
    EACH(SHA256_SCHEDULED_GROUP, 6, m2, m3, m1);          \
    EACH(SHA256_SCHEDULED_GROUP, 7, m3, m0, m2);          \
    EACH(SHA256_SCHEDULED_GROUP, 8, m0, m1, m3);          \
    EACH(SHA256_SCHEDULED_GROUP, 9, m1, m2, m0);          \
    EACH(SHA256_SCHEDULED_GROUP, 10, m2, m3, m1);         \
    EACH(SHA256_SCHEDULED_GROUP, 11, m3, m0, m2);         \
    EACH(SHA256_SCHEDULED_GROUP, 12, m0, m1, m3);         \
    EACH(SHA256_QUAD_ROUNDS, m1, 13);                     \
    EACH(SHA256_NEXT_GROUP, m2, m1, m0);                  \
    EACH(SHA256_QUAD_ROUNDS, m2, 14);                     \
    EACH(SHA256_NEXT_GROUP, m3, m2, m1);                  \
    EACH(SHA256_QUAD_ROUNDS, m3, 15)

// Each block asks for the cache line `sha256_prefetch_distance` bytes ahead of it, one line
// a block, so a buffer far larger than the cache hashes at the in-cache rate: without it
// every line arrives on demand and the rounds wait on memory. The address is formed as an
// integer because it may lie past the buffer's end, where a prefetch is harmless but a
// pointer may not point.
#define SHA256_PREFETCH(blocks)                                                                                    \
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(blocks) + sha256_prefetch_distance), \
                 _MM_HINT_T0)

#define SHA256_ONE_STREAM(step, ...) step(_a, __VA_ARGS__)
#define SHA256_TWO_STREAMS(step, ...) \
    step(_a, __VA_ARGS__);            \
    step(_b, __VA_ARGS__)

[[gnu::target("sha,ssse3,sse4.1")]] void sha256_compress_shani(std::array<std::uint32_t, 8>& state,
                                                               const std::uint8_t* blocks, std::size_t nbytes) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    SHA256_LOAD_STATE(_a, state.data());
    for (std::size_t block_count = nbytes / 64; block_count > 0; --block_count, blocks += 64) {
        SHA256_PREFETCH(blocks);
        SHA256_LOAD_MESSAGE(_a, blocks);
        SHA256_BLOCK_ROUNDS(SHA256_ONE_STREAM);
        SHA256_ADD_BLOCK_INPUT(_a);
    }
    SHA256_STORE_STATE(_a, state.data());
}

[[gnu::target("sha,ssse3,sse4.1")]] void sha256_compress_shani_two(std::array<std::uint32_t, 8>& first,
                                                                   const std::uint8_t* first_blocks,
                                                                   std::array<std::uint32_t, 8>& second,
                                                                   const std::uint8_t* second_blocks,
                                                                   std::size_t nbytes) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    SHA256_LOAD_STATE(_a, first.data());
    SHA256_LOAD_STATE(_b, second.data());
    for (std::size_t block_count = nbytes / 64; block_count > 0;
         --block_count, first_blocks += 64, second_blocks += 64) {
        SHA256_PREFETCH(first_blocks);
        SHA256_PREFETCH(second_blocks);
        SHA256_LOAD_MESSAGE(_a, first_blocks);
        SHA256_LOAD_MESSAGE(_b, second_blocks);
        SHA256_BLOCK_ROUNDS(SHA256_TWO_STREAMS);
        SHA256_ADD_BLOCK_INPUT(_a);
        SHA256_ADD_BLOCK_INPUT(_b);
    }
    SHA256_STORE_STATE(_a, first.data());
    SHA256_STORE_STATE(_b, second.data());
}

#undef SHA256_QUAD_ROUNDS
#undef SHA256_NEXT_GROUP
#undef SHA256_START_GROUP
#undef SHA256_SCHEDULED_GROUP
#undef SHA256_LOAD_STATE
#undef SHA256_STORE_STATE
#undef SHA256_LOAD_MESSAGE
#undef SHA256_ADD_BLOCK_INPUT
#undef SHA256_BLOCK_ROUNDS
#undef SHA256_PREFETCH
#undef SHA256_ONE_STREAM
#undef SHA256_TWO_STREAMS

#endif
