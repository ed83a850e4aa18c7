#pragma once

#include <cstddef>
#include <cstdint>

// The two checksums a PNG file carries, for the encoder and its tests only.

// CRC-32 of PNG and zlib (reflected polynomial 0xEDB88320). Feed `crc32_begin()` through
// any number of updates and close it with `crc32_end`.
constexpr std::uint32_t crc32_begin() { return 0xffffffffu; }
std::uint32_t crc32_update(std::uint32_t running, const std::uint8_t* data, std::size_t nbytes);
constexpr std::uint32_t crc32_end(std::uint32_t running) { return running ^ 0xffffffffu; }

// Adler-32 of zlib: start from 1 and feed bytes in order.
std::uint32_t adler32_update(std::uint32_t adler, const std::uint8_t* data, std::size_t nbytes);
