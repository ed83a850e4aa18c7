/*
 * Streaming SHA-256 over the block compressors. sha256_update tops up a partial 64-byte block,
 * compresses whole blocks straight from the input and buffers the tail. sha256_update_two aligns
 * two states and compresses their common whole blocks together, and sha256_finish pads and appends
 * the bit length. total counts every byte fed, and finishing overwrites the buffer and chaining
 * value, so a finished state cannot continue the message.
 */
#include "sha256/sha256.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/fatal.h"
#include "sha256/sha256_internal.h"

namespace {

constexpr std::uint64_t max_message_nbytes = (std::uint64_t{1} << 61) - 1;  // bit length fits 64 bits

void store_u64_be(std::uint8_t* out, std::uint64_t value) {
    // Writes the lowest byte last, giving the big-endian order the length field needs.
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace

void sha256_update(Sha256& state, const void* data, std::size_t nbytes) {
    // The check runs before anything changes, so total never wraps.
    if (nbytes > std::numeric_limits<std::uint64_t>::max() - state.total) {
        fatal_invariant("SHA-256 input length overflow");
    }
    // An empty update may come with a null pointer (an empty span), which memcpy must never see.
    if (nbytes == 0) return;
    state.total += nbytes;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (state.buffered > 0) {
        // Example: with 40 bytes buffered and 100 given, 24 complete the block, 64 are compressed
        // in place and the last 12 are buffered.
        const std::size_t take = std::min<std::size_t>(nbytes, 64 - state.buffered);
        std::memcpy(state.buffer.data() + state.buffered, bytes, take);
        state.buffered += take;
        bytes += take;
        nbytes -= take;
        if (state.buffered < 64) return;
        sha256_compress(state.state, state.buffer.data(), 64);
        state.buffered = 0;
    }
    const std::size_t whole_nbytes = nbytes & ~std::size_t{63};
    if (whole_nbytes > 0) sha256_compress(state.state, bytes, whole_nbytes);
    const std::size_t tail_nbytes = nbytes - whole_nbytes;
    if (tail_nbytes > 0) std::memcpy(state.buffer.data(), bytes + whole_nbytes, tail_nbytes);
    state.buffered = tail_nbytes;
}

void sha256_update_two(Sha256& first, Sha256& second, const void* data, std::size_t nbytes) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Each state first completes its own partial block; both then stand on block boundaries
    // of the same bytes, in general different ones.
    const std::size_t first_head = std::min<std::size_t>(nbytes, (64 - first.buffered) % 64);
    const std::size_t second_head = std::min<std::size_t>(nbytes, (64 - second.buffered) % 64);
    sha256_update(first, bytes, first_head);
    sha256_update(second, bytes, second_head);
    // Example: with first holding 10 bytes, second none and 200 given, the heads are 54 and 0 and
    // 128 bytes go through the paired compressor. Then first takes the last 18 and second the last
    // 72, leaving 18 and 8 buffered.
    const std::size_t paired_nbytes = std::min(nbytes - first_head, nbytes - second_head) & ~std::size_t{63};
    if (paired_nbytes > 0) {
        for (const Sha256* state : {&first, &second}) {
            if (paired_nbytes > std::numeric_limits<std::uint64_t>::max() - state->total) {
                fatal_invariant("SHA-256 input length overflow");
            }
        }
        sha256_compress_two(first.state, bytes + first_head, second.state, bytes + second_head, paired_nbytes);
        // The paired compressor leaves total alone, so both counts are advanced here; the heads
        // and tails were already counted by sha256_update.
        first.total += paired_nbytes;
        second.total += paired_nbytes;
    }
    sha256_update(first, bytes + first_head + paired_nbytes, nbytes - first_head - paired_nbytes);
    sha256_update(second, bytes + second_head + paired_nbytes, nbytes - second_head - paired_nbytes);
}

Sha256Digest sha256_finish(Sha256& state) {
    if (state.total > max_message_nbytes) fatal_invariant("SHA-256 bit length overflow");
    std::uint8_t* const block = state.buffer.data();
    block[state.buffered++] = 0x80;
    // Here fewer than 8 bytes remain for the length, so padding spills into one more block; 55
    // bytes buffered before the 0x80 still fit exactly, but 56 do not.
    if (state.buffered > 56) {
        std::memset(block + state.buffered, 0, 64 - state.buffered);
        sha256_compress(state.state, block, 64);
        state.buffered = 0;
    }
    std::memset(block + state.buffered, 0, 56 - state.buffered);
    store_u64_be(block + 56, state.total * 8);
    sha256_compress(state.state, block, 64);

    Sha256Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint32_t word = state.state[i];
        digest[4 * i] = static_cast<std::uint8_t>(word >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(word >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(word);
    }
    return digest;
}

std::string sha256_digest_hex(const Sha256Digest& digest) {
    static constexpr char alphabet[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = alphabet[digest[i] >> 4];
        text[2 * i + 1] = alphabet[digest[i] & 0xf];
    }
    return text;
}

std::string sha256_hex(const void* data, std::size_t nbytes) {
    Sha256 state;
    sha256_update(state, data, nbytes);
    return sha256_digest_hex(sha256_finish(state));
}
