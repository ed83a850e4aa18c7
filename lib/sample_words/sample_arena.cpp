/*
 * Writes a sample arena by streaming. Each carrier's words are generated through the caller's
 * callback into one reused buffer of 2^18 words. They are converted to little-endian bytes on
 * big-endian hosts, optionally hashed, and appended to a newly created file, which is synced
 * before the digest is returned.
 */
#include "sample_words/sample_arena.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include "base/messages.h"
#include "base/new_file.h"
#include "base/owned_descriptor.h"
#include "sha256/sha256.h"

namespace {

constexpr std::size_t piece_words = std::size_t{1} << 18;  // 1 MiB of words per write

}  // namespace

Result<std::string> write_sample_arena(const std::string& path, std::span<const std::uint64_t> carrier_word_counts,
                                       const FillSampleArenaWords& fill_words, CreatedPaths& created,
                                       SampleArenaDigest digest) {
    // O_EXCL makes the open fail when the path already exists, so an existing file is never
    // overwritten or registered.
    const OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0) return fail(io_error_text(os_error_text(errno)));
    created.add_file(path);
    std::vector<std::uint32_t> piece(piece_words);
    Sha256 whole;
    for (std::size_t carrier = 0; carrier < carrier_word_counts.size(); ++carrier) {
        const std::uint64_t word_count = carrier_word_counts[carrier];
        for (std::uint64_t first = 0; first < word_count; first += piece.size()) {
            // The last piece of a carrier is shorter; for example, 300000 words go out as 262144
            // and then 37856.
            const std::span<std::uint32_t> words(piece.data(),
                                                 std::min<std::uint64_t>(piece.size(), word_count - first));
            fill_words(carrier, first, words);
            if constexpr (std::endian::native == std::endian::big) {
                std::transform(words.begin(), words.end(), words.begin(),
                               [](std::uint32_t w) { return std::byteswap(w); });
            }
            // Hashing after the byte swap makes the digest cover exactly the bytes written to the
            // file.
            if (digest == SampleArenaDigest::sha256) sha256_update(whole, words.data(), words.size_bytes());
            const WriteOutcome written = write_all_fd(file.fd, words.data(), words.size_bytes());
            if (written.error_number != 0 || written.wrote_zero) {
                return fail(io_error_text(write_outcome_text(written)));
            }
        }
    }
    if (const int error = fsync_retrying(file.fd); error != 0) return fail(io_error_text(os_error_text(error)));
    if (digest == SampleArenaDigest::none) return std::string();
    return sha256_digest_hex(sha256_finish(whole));
}
