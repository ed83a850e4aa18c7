/*
 * Computes the CRC-32 and Adler-32 that PNG chunks and the zlib stream carry. The portable CRC-32
 * takes eight bytes a step through tables built at compile time. The portable Adler-32 adds bytes
 * in runs short enough that both sums can be reduced before they overflow. The public update
 * functions ask the processor once per process, keep the answer in an atomic, and then call either
 * the x86 path or the portable loop.
 */
#include "png/png_checksums.h"

#include <array>
#include <atomic>

namespace {

// Slicing by eight: table k holds the CRC of a byte followed by k zero bytes, so eight input
// bytes advance the CRC with eight independent lookups instead of eight dependent ones.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_crc_tables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    // Table 0 is the byte-at-a-time table: eight shift-and-xor steps per byte value, one for each
    // of its bits.
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    // Each further table takes the previous entry one zero byte further: shift out its low byte
    // and fold that byte back in through table 0.
    for (std::size_t t = 1; t < 8; ++t) {
        for (std::size_t n = 0; n < 256; ++n)
            tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xff];
    }
    return tables;
}

// Built at compile time, so the first caller has nothing to initialise.
constexpr auto crc_tables = make_crc_tables();

// Reads little-endian whatever the host order, to match the reflected CRC, which takes the lowest
// byte first.
std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t crc32_update_portable(std::uint32_t crc, const std::uint8_t* data, std::size_t nbytes) {
    while (nbytes >= 8) {
        // The running CRC is folded into the first four bytes only, and the next four do not
        // depend on it, so the eight lookups below are independent. Byte 0 has seven bytes after
        // it, hence table 7.
        const std::uint32_t low = load_le32(data) ^ crc;
        const std::uint32_t high = load_le32(data + 4);
        crc = crc_tables[7][low & 0xff] ^ crc_tables[6][(low >> 8) & 0xff] ^ crc_tables[5][(low >> 16) & 0xff] ^
              crc_tables[4][low >> 24] ^ crc_tables[3][high & 0xff] ^ crc_tables[2][(high >> 8) & 0xff] ^
              crc_tables[1][(high >> 16) & 0xff] ^ crc_tables[0][high >> 24];
        data += 8;
        nbytes -= 8;
    }
    // Fewer than eight bytes are left, so they go one byte per step.
    for (; nbytes > 0; --nbytes)
        crc = crc_tables[0][(crc ^ *data++) & 0xff] ^ (crc >> 8);
    return crc;
}

std::uint32_t adler32_update_portable(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes) {
    constexpr std::uint32_t modulus = 65521;
    // 5552 is the longest run whose sums cannot overflow 32 bits before the reduction.
    constexpr std::size_t longest_run = 5552;
    // The running value keeps the second sum in its high 16 bits and the first sum in its low 16
    // bits; starting from 1 gives a = 1 and b = 0.
    std::uint32_t a = adler & 0xffff;
    std::uint32_t b = adler >> 16;
    while (nbytes > 0) {
        std::size_t run = nbytes < longest_run ? nbytes : longest_run;
        nbytes -= run;
        for (; run > 0; --run) {
            a += *data++;
            b += a;
        }
        // Reducing once per run, not once per byte, keeps the inner loop to two adds. For example,
        // 100000 bytes go as 18 runs of 5552 bytes and one run of 64.
        a %= modulus;
        b %= modulus;
    }
    return b << 16 | a;
}

namespace {

enum class ChecksumPaths : std::uint8_t { undecided = 0, portable = 1, accelerated = 2 };

// Racing first callers all compute and store the same answer, so relaxed order is enough.
std::atomic<ChecksumPaths> crc_path{ChecksumPaths::undecided};
std::atomic<ChecksumPaths> adler_path{ChecksumPaths::undecided};

// The first call on each path asks the processor and later calls read the cached answer. Two
// threads racing here compute the same result, so a lost store only repeats the query.
bool use_accelerated(std::atomic<ChecksumPaths>& path, bool (*cpu_has)()) {
    ChecksumPaths chosen = path.load(std::memory_order_relaxed);
    if (chosen == ChecksumPaths::undecided) {
        chosen = cpu_has() ? ChecksumPaths::accelerated : ChecksumPaths::portable;
        path.store(chosen, std::memory_order_relaxed);
    }
    return chosen == ChecksumPaths::accelerated;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t running, const std::uint8_t* data, std::size_t nbytes) {
    if (use_accelerated(crc_path, cpu_has_pclmul_sse41)) return crc32_update_pclmul(running, data, nbytes);
    return crc32_update_portable(running, data, nbytes);
}

std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes) {
    if (use_accelerated(adler_path, cpu_has_ssse3)) return adler32_update_ssse3(adler, data, nbytes);
    return adler32_update_portable(adler, data, nbytes);
}
