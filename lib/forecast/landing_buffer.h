#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>

// A file read into one buffer by the calling thread, in large blocks, while workers work
// on every part of it as soon as that part has landed: hashing then runs beside the read
// instead of after it, and the last digest is done shortly after the last byte arrived.
//
// The mark counts the bytes from the start of the buffer that are final. Only the
// reading thread moves it, always forward; a reader that fails abandons it, which wakes
// every worker and tells it to stop.
struct LandingMark {
    std::atomic<std::uint64_t> state{0};  // landed byte count; top bit: abandoned
};

void mark_landed(LandingMark& mark, std::uint64_t landed_nbytes);
void abandon_landing(LandingMark& mark);

// Blocks until at least `nbytes` have landed; the landed count, or nullopt once abandoned.
std::optional<std::uint64_t> wait_landed(const LandingMark& mark, std::uint64_t nbytes);

// Largest piece a worker takes at once: small enough to stay in the cache between the
// hash and a second look at the same bytes.
inline constexpr std::uint64_t landing_piece_nbytes = 1 << 20;

// Calls visit(piece) on consecutive pieces of bytes[begin, end), in order, each as soon as
// it has landed. Every piece but the last is a whole number of `granule` bytes long (4 for
// float32 words). False when the landing was abandoned first.
template <class Visit>
bool visit_as_landed(const LandingMark& mark, const std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end,
                     std::uint64_t granule, Visit&& visit) {
    std::uint64_t at = begin;
    std::uint64_t landed = 0;
    while (at < end) {
        const std::uint64_t need = std::min(end, at + granule);
        if (landed < need) {
            const std::optional<std::uint64_t> now = wait_landed(mark, need);
            if (!now) return false;
            landed = *now;
        }
        std::uint64_t piece_end = std::min({end, landed, at + landing_piece_nbytes});
        if (piece_end < end) piece_end = at + (piece_end - at) / granule * granule;
        visit(std::span<const std::uint8_t>(bytes + at, static_cast<std::size_t>(piece_end - at)));
        at = piece_end;
    }
    return true;
}

// Feeds bytes[begin, end) into `state` as it lands; false once abandoned. With a split
// inside the range, *split_sha256 also gets the digest of bytes[begin, split): the same
// stream's state at the split, finished on a copy, so the prefix costs no pass of its own.
struct Sha256;
bool sha256_update_as_landed(const LandingMark& mark, const std::uint8_t* bytes, std::uint64_t begin, std::uint64_t end,
                             Sha256& state, std::uint64_t split = 0, std::string* split_sha256 = nullptr);

// How a landing read ended: bytes placed in the buffer and the system error, if any.
struct LandingReadOutcome {
    std::uint64_t filled_nbytes = 0;
    int error_number = 0;
};

// Reads the descriptor from its current offset into `into` until it is full or the file
// ends, marking each block landed as it arrives and calling after_block(landed) after
// each one. Interrupted reads are retried. The mark is not abandoned here.
template <class AfterBlock>
LandingReadOutcome read_landing(int fd, std::span<std::uint8_t> into, LandingMark& mark, AfterBlock&& after_block);

// The read primitive behind read_landing: one read(2) of at most nbytes, retried while
// interrupted; the byte count, 0 at the end of the file, or -errno.
long long read_some_retrying(int fd, std::uint8_t* into, std::uint64_t nbytes);

// Blocks grow from a first small one (the header is looked at early) to this size.
inline constexpr std::uint64_t landing_block_nbytes = std::uint64_t{8} << 20;

// Faults a fresh buffer's pages in, from its start, on a thread of its own while the
// reading thread fills it: the kernel zeroes every fresh page on its first touch, and on
// the reading thread that zeroing costs more than the copy and holds back the hashing
// that waits for the bytes. Only pages inside the buffer are touched, so memory stays what was admitted; the
// thread stops and is joined when this goes out of scope. Buffers under a few blocks get
// no thread.
class FaultAhead {
  public:
    explicit FaultAhead(std::span<std::uint8_t> buffer);

  private:
    std::jthread worker_;
};

template <class AfterBlock>
LandingReadOutcome read_landing(int fd, std::span<std::uint8_t> into, LandingMark& mark, AfterBlock&& after_block) {
    LandingReadOutcome outcome;
    const FaultAhead fault_ahead(into);
    std::uint64_t block_nbytes = landing_piece_nbytes;
    while (outcome.filled_nbytes < into.size()) {
        const std::uint64_t want = std::min<std::uint64_t>(block_nbytes, into.size() - outcome.filled_nbytes);
        const long long n = read_some_retrying(fd, into.data() + outcome.filled_nbytes, want);
        if (n < 0) {
            outcome.error_number = static_cast<int>(-n);
            return outcome;
        }
        if (n == 0) return outcome;
        outcome.filled_nbytes += static_cast<std::uint64_t>(n);
        mark_landed(mark, outcome.filled_nbytes);
        after_block(outcome.filled_nbytes);
        block_nbytes = std::min(block_nbytes * 2, landing_block_nbytes);
    }
    return outcome;
}
