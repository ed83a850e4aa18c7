/*
 * Hashes float32 carriers as their little-endian words. On little-endian hosts it hashes memory in
 * place; otherwise it converts the words in 1 MiB staging chunks before each sha256_update.
 */
#include <algorithm>
#include <bit>
#include <memory>

#include "sha256/sha256_internal.h"

namespace {

constexpr std::size_t staging_nbytes = 1'048'576;

}  // namespace

void sha256_update_words_staged(Sha256& state, std::span<const std::uint32_t> words, std::span<std::uint8_t> staging) {
    // Staging must hold at least one word (4 bytes) for the loop to advance; the 1 MiB buffer
    // takes 262144 words a chunk.
    const std::size_t chunk_limit = staging.size() / 4;
    while (!words.empty()) {
        const std::size_t count = std::min(words.size(), chunk_limit);
        std::uint8_t* out = staging.data();
        for (const std::uint32_t word : words.first(count)) {
            // The least significant byte goes first, matching the in-place little-endian path so
            // both paths give one digest.
            out[0] = static_cast<std::uint8_t>(word);
            out[1] = static_cast<std::uint8_t>(word >> 8);
            out[2] = static_cast<std::uint8_t>(word >> 16);
            out[3] = static_cast<std::uint8_t>(word >> 24);
            out += 4;
        }
        sha256_update(state, staging.data(), count * 4);
        words = words.subspan(count);
    }
}

std::string sha256_hex_of_carriers(std::span<const Float32CarrierView> carriers) {
    Sha256 state;
    if constexpr (std::endian::native == std::endian::little) {
        // The words already lie in memory as their little-endian bytes: hash them where they
        // are instead of copying a multi-gigabyte arena through the staging buffer.
        for (const Float32CarrierView& carrier : carriers) {
            sha256_update(state, carrier.words.data(), carrier.words.size_bytes());
        }
    } else {
        // The allocation can stay uninitialised because each chunk writes every byte it hashes
        // before sha256_update reads them.
        const auto staging = std::make_unique_for_overwrite<std::uint8_t[]>(staging_nbytes);
        for (const Float32CarrierView& carrier : carriers) {
            sha256_update_words_staged(state, carrier.words, {staging.get(), staging_nbytes});
        }
    }
    return sha256_digest_hex(sha256_finish(state));
}
