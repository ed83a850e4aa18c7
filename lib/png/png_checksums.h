#pragma once

#include <cstddef>
#include <cstdint>

// The two checksums a PNG file carries, for the encoder and its tests only. Each runs on
// the processor's carry-less multiply (CRC-32) or SSSE3 (Adler-32) where it has them,
// chosen once per process; the portable loops are always built and always the fallback.

// CRC-32 of PNG and zlib (reflected polynomial 0xEDB88320). Feed `crc32_begin()` through
// any number of updates and close it with `crc32_end`.
constexpr std::uint32_t crc32_begin() { return 0xffffffffu; }
std::uint32_t crc32_update(std::uint32_t running, const std::uint8_t* data, std::size_t nbytes);
constexpr std::uint32_t crc32_end(std::uint32_t running) { return running ^ 0xffffffffu; }

// Adler-32 of zlib: start from 1 and feed bytes in order.
std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes);

// The paths themselves, so that tests can hold each against the portable one. The x86
// paths may only be called where the processor has the features named.
std::uint32_t crc32_update_portable(std::uint32_t running, const std::uint8_t* data, std::size_t nbytes);
std::uint32_t adler32_update_portable(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes);
bool cpu_has_pclmul_sse41();
bool cpu_has_ssse3();
std::uint32_t crc32_update_pclmul(std::uint32_t running, const std::uint8_t* data, std::size_t nbytes);
std::uint32_t adler32_update_ssse3(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes);
