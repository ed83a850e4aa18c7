#include "forecast/landing_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor_read.h"
#include "sha256/sha256.h"

namespace {

constexpr std::uint64_t abandoned_bit = std::uint64_t{1} << 63;

}  // namespace

// Only the reading thread moves the mark or abandons it, so a plain store keeps the
// abandoned bit it may have set before.
void mark_landed(LandingMark& mark, std::uint64_t landed_nbytes) {
    const std::uint64_t abandoned = mark.state.load(std::memory_order_relaxed) & abandoned_bit;
    mark.state.store(landed_nbytes | abandoned, std::memory_order_release);
    mark.state.notify_all();
}

void abandon_landing(LandingMark& mark) {
    mark.state.fetch_or(abandoned_bit, std::memory_order_acq_rel);
    mark.state.notify_all();
}

std::optional<std::uint64_t> wait_landed(const LandingMark& mark, std::uint64_t nbytes) {
    std::uint64_t state = mark.state.load(std::memory_order_acquire);
    while (true) {
        if ((state & abandoned_bit) != 0) return std::nullopt;
        if (state >= nbytes) return state;
        mark.state.wait(state, std::memory_order_acquire);
        state = mark.state.load(std::memory_order_acquire);
    }
}

bool sha256_update_as_landed(const LandingMark& mark, const std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end,
                             Sha256& state, std::uint64_t split, std::string* split_sha256) {
    const auto hash_until = [&](std::uint64_t from, std::uint64_t to) {
        return visit_as_landed(mark, bytes, from, to, 1, [&](std::span<const std::uint8_t> piece) {
            sha256_update(state, piece.data(), piece.size());
        });
    };
    if (split_sha256 != nullptr) {
        if (!hash_until(begin, split)) return false;
        Sha256 at_split = state;
        *split_sha256 = sha256_digest_hex(sha256_finish(at_split));
        begin = split;
    }
    return hash_until(begin, end);
}

long long read_some_retrying(int fd, std::uint8_t* into, std::uint64_t nbytes) {
    const ssize_t n = read_retrying(fd, into, static_cast<std::size_t>(nbytes));
    return n >= 0 ? n : -static_cast<long long>(errno);
}

FaultAhead::FaultAhead(std::span<std::uint8_t> buffer) {
    constexpr std::uint64_t chunk_nbytes = landing_block_nbytes;
    constexpr std::uintptr_t page_nbytes = 4096;
    if (buffer.size() < 4 * chunk_nbytes) return;
    worker_ = std::jthread([buffer](std::stop_token stop) {
        // Whole pages inside the buffer only: the pages at its edges may be shared with
        // other memory, and the reading thread faults them in itself.
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        std::uintptr_t at = (begin + page_nbytes - 1) & ~(page_nbytes - 1);
        const std::uintptr_t end = (begin + buffer.size()) & ~(page_nbytes - 1);
        while (at < end && !stop.stop_requested()) {
            const std::uintptr_t next = std::min<std::uintptr_t>(end, at + chunk_nbytes);
            // Only advice: a host without it leaves the faults to the reading thread.
            if (::madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0) return;
            at = next;
        }
    });
}
