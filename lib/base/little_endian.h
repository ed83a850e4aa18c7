#pragma once

#include <cstddef>
#include <cstdint>

// The unsigned 64-bit integer stored little-endian in the 8 bytes at `bytes`, whatever
// the host's own byte order.
inline std::uint64_t load_u64_le(const void* bytes) {
    const unsigned char* const at = static_cast<const unsigned char*>(bytes);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}
