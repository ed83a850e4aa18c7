/*
 * Exercises the landing read against a pipe, where reads return short and at odd sizes. The tests
 * start LandedHashing workers on digests and ranges before read_landing runs, so every worker
 * waits on the mark while the bytes arrive. They then compare each result with a hash of the whole
 * source string. The second test shows that abandoning the mark after an early end of file
 * releases every waiting worker with empty results.
 */
#include "forecast/landing_buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "base/owned_descriptor.h"
#include "forecast/landed_hashing.h"
#include "sha256/sha256.h"

namespace {

// Bytes of a 251-byte cycle, written into a pipe in uneven pieces (none a whole number of
// words) from a thread of its own, so the reader lands blocks of every odd size.
struct PipeSource {
    OwnedDescriptor read_end;
    std::jthread writer;
};

// The writer holds `bytes` by reference and is joined only when the returned source is destroyed,
// so the string must outlive the source. Its pieces grow as 1, 4, 13, 40, 121, and so on, and the
// last piece is cut so that exactly `stop_after` bytes are written.
PipeSource pipe_source(const std::string& bytes, std::size_t stop_after) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    PipeSource source{OwnedDescriptor(ends[0]), {}};
    // The write end is owned inside the thread, so it closes when the writer returns. The reader
    // then sees the end of the file after `stop_after` bytes, or sooner if a write came up short.
    source.writer = std::jthread([write_fd = ends[1], &bytes, stop_after] {
        const OwnedDescriptor write_end(write_fd);
        std::size_t at = 0;
        std::size_t piece = 1;
        while (at < stop_after) {
            const std::size_t n = std::min(piece, stop_after - at);
            // A failed or short write ends the writer early, which the reader sees as an early end
            // of file.
            if (::write(write_end.fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) return;
            at += n;
            piece = piece * 3 + 1;
        }
    });
    return source;
}

// A 251-byte period does not line up with the power-of-two block sizes, so a piece landed at the
// wrong offset changes the bytes and the digests.
std::string cycle_bytes(std::size_t nbytes) {
    std::string bytes(nbytes, '\0');
    for (std::size_t i = 0; i < nbytes; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

TEST(LandedHashing, HashesAndScansEachRangeAsItLandsFromUnevenReads) {
    const std::string bytes = cycle_bytes(5 * 1048576 + 13);
    // The first range holds 700001 float32 words (2800004 bytes). A 9-byte range and a long middle
    // range follow, then an empty range, and last a 12-byte float range that stops one byte short
    // of the end.
    const std::vector<LandedRange> ranges = {{0, 4 * 700001, true},
                                             {4 * 700001, 4 * 700001 + 9, false},
                                             {4 * 700001 + 9, bytes.size() - 13, false},
                                             {bytes.size() - 13, bytes.size() - 13, false},
                                             {bytes.size() - 13, bytes.size() - 1, true}};
    PipeSource source = pipe_source(bytes, bytes.size());
    std::vector<std::uint8_t> buffer(bytes.size());
    LandingMark mark;
    LandedHashing hashing(mark, buffer.data());
    const DigestJob& whole = start_landed_digest(hashing, 0, bytes.size());
    // The tail digest starts at 17 and splits at 2800004, so split_sha256 must equal the hash of
    // bytes[17, 2800004).
    const DigestJob& tail = start_landed_digest(hashing, 17, bytes.size(), 4 * 700001);
    start_landed_ranges(hashing, ranges, 3);
    std::uint64_t blocks = 0;
    const LandingReadOutcome outcome = read_landing(source.read_end.fd, buffer, mark, [&](std::uint64_t) { ++blocks; });
    join_landed_hashing(hashing);
    EXPECT_EQ(outcome.error_number, 0);
    EXPECT_EQ(outcome.filled_nbytes, bytes.size());
    // Full reads of 1, 2 and 4 MiB would cover these bytes in three blocks. More than ten shows
    // that the pipe's short reads each landed as a block.
    EXPECT_GT(blocks, 10u);
    EXPECT_EQ(whole.result.value, sha256_hex(bytes));
    // A digest started without a split leaves split_sha256 empty.
    EXPECT_EQ(whole.split_sha256, "");
    EXPECT_EQ(tail.result.value, sha256_hex(bytes.substr(17)));
    EXPECT_EQ(tail.split_sha256, sha256_hex(bytes.substr(17, 4 * 700001 - 17)));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string range = bytes.substr(ranges[i].begin, ranges[i].end - ranges[i].begin);
        EXPECT_EQ(hashing.ranges[i].sha256, sha256_hex(range));
        if (!ranges[i].is_float32) continue;
        std::vector<std::uint32_t> words(range.size() / 4);
        std::memcpy(words.data(), range.data(), words.size() * 4);
        const Float32WordScan expected = scan_float32_words(words);
        EXPECT_EQ(hashing.ranges[i].scan.first_nonfinite, expected.first_nonfinite);
        EXPECT_EQ(hashing.ranges[i].scan.first_not_positive, expected.first_not_positive);
        EXPECT_EQ(hashing.ranges[i].scan.first_negative, expected.first_negative);
    }
    // At most 1 MiB of the 3 MiB ever lands, so every job below needs bytes that never arrive.
    EXPECT_FALSE(is_landed_range_failure(hashing));
}

TEST(LandedHashing, AnAbandonedLandingStopsEveryWorker) {
    const std::string bytes = cycle_bytes(3 * 1048576);
    // The source ends a third of the way: the reader sees the end of the file early.
    PipeSource source = pipe_source(bytes, bytes.size() / 3);
    std::vector<std::uint8_t> buffer(bytes.size());
    LandingMark mark;
    LandedHashing hashing(mark, buffer.data());
    const DigestJob& whole = start_landed_digest(hashing, 0, bytes.size());
    start_landed_ranges(hashing, {{0, bytes.size() / 2, true}, {bytes.size() / 2, bytes.size(), false}}, 2);
    const LandingReadOutcome outcome = read_landing(source.read_end.fd, buffer, mark, [](std::uint64_t) {});
    EXPECT_EQ(outcome.filled_nbytes, bytes.size() / 3);
    // read_landing never abandons the mark itself. Without this call, join_landed_hashing would
    // wait forever on workers that need bytes past the end.
    abandon_landing(mark);
    join_landed_hashing(hashing);  // returns: no worker waits for bytes that never come
    EXPECT_EQ(whole.result.value, "");
    EXPECT_EQ(hashing.ranges[1].sha256, "");
    // wait_landed checks the abandoned bit before the count, so even one byte, long since landed,
    // reports nullopt.
    EXPECT_FALSE(wait_landed(mark, 1).has_value());
}

}  // namespace
