#include "forecast/raw_arena_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fatal.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "sha256/sha256.h"

namespace {

constexpr std::uint64_t chunk_nbytes = 1048576;  // per read and per digest update

std::unexpected<std::string> io_failure(int error_number) { return fail(io_error_text(os_error_text(error_number))); }

// Reads up to nbytes, continuing short reads and retrying interrupted ones; returns how
// many bytes arrived before the end of the file.
Result<std::uint64_t> read_up_to(int fd, std::uint8_t* into, std::uint64_t nbytes) {
    std::uint64_t got = 0;
    while (got < nbytes) {
        const ssize_t n =
            ::read(fd, into + got, static_cast<std::size_t>(std::min<std::uint64_t>(nbytes - got, chunk_nbytes)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_failure(errno);
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
    }
    return got;
}

Result<OwnedDescriptor> open_arena(std::string_view path, const Result<std::uint64_t>& expected_nbytes,
                                   const RawArenaTexts& texts) {
    const std::string path_text(path);
    struct stat link_status {};
    if (::lstat(path_text.c_str(), &link_status) != 0) {
        return fail(texts.inspect_failed(path_display(path), os_error_text(errno)));
    }
    if (!S_ISREG(link_status.st_mode)) return fail(texts.not_regular);
    if (!expected_nbytes) return fail(expected_nbytes.error());
    if (static_cast<std::uint64_t>(link_status.st_size) != *expected_nbytes) {
        return fail(texts.size_differs(link_status.st_size, *expected_nbytes));
    }
    // The descriptor is opened without following links or waiting on a FIFO and judged
    // again, so a file swapped in after the first look is never read as the arena.
    OwnedDescriptor file{::open(path_text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0 && errno == ELOOP) return fail(texts.not_regular);
    if (file.fd < 0) return io_failure(errno);
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return io_failure(errno);
    if (!S_ISREG(opened.st_mode)) return fail(texts.not_regular);
    if (static_cast<std::uint64_t>(opened.st_size) != *expected_nbytes) {
        return fail(texts.size_differs(opened.st_size, *expected_nbytes));
    }
    return file;
}

// One view a spec, in order, over the whole buffer.
std::vector<ArrayCarrier> cut_carriers(std::span<const ArraySpec> specs, const ArtifactBytes& bytes) {
    std::vector<ArrayCarrier> carriers;
    carriers.reserve(specs.size());
    std::uint64_t at_words = 0;
    const std::uint64_t total_words = bytes.nbytes / 4;
    const auto* words = reinterpret_cast<const std::uint32_t*>(bytes.data());
    for (const ArraySpec& spec : specs) {
        std::uint64_t count = 1;
        for (const std::uint64_t extent : spec.shape) {
            if (__builtin_mul_overflow(count, extent, &count))
                fatal_invariant("raw arena carriers outgrow their total");
        }
        if (count > total_words - at_words) fatal_invariant("raw arena carriers outgrow their total");
        carriers.push_back(ArrayCarrier{spec.name, {words + at_words, static_cast<std::size_t>(count)}});
        at_words += count;
    }
    if (at_words * 4 != bytes.nbytes) fatal_invariant("raw arena carriers fall short of their total");
    return carriers;
}

}  // namespace

Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                    const Result<std::uint64_t>& expected_nbytes, std::string_view declared_sha256,
                                    const RawArenaTexts& texts, const std::function<void()>& after_size_check) {
    Result<OwnedDescriptor> file = open_arena(path, expected_nbytes, texts);
    if (!file) return fail(file.error());
    if (after_size_check) after_size_check();
    const std::uint64_t total = *expected_nbytes;
    CarrierArena arena;
    if (!allocate_artifact_bytes(total, arena.bytes)) return fail(texts.buffer_refused(total));
    // The file bytes already are the words of a little-endian host: they are read once,
    // straight into the buffer the carriers view, and hashed while they are in cache.
    Sha256 state;
    for (std::uint64_t at = 0; at < total; at += chunk_nbytes) {
        const std::uint64_t n = std::min(chunk_nbytes, total - at);
        const Result<std::uint64_t> got = read_up_to(file->fd, arena.bytes.data() + at, n);
        if (!got) return fail(got.error());
        if (*got != n) return fail(io_error_text("failed to fill whole buffer"));
        sha256_update(state, arena.bytes.data() + at, static_cast<std::size_t>(n));
    }
    if (texts.trailing_bytes) {
        std::uint8_t probe = 0;
        const Result<std::uint64_t> got = read_up_to(file->fd, &probe, 1);
        if (!got) return fail(got.error());
        if (*got != 0) return fail(*texts.trailing_bytes);
    }
    const std::string digest = sha256_digest_hex(sha256_finish(state));
    if (digest != declared_sha256) return fail(texts.digest_differs(digest, declared_sha256));
    arena.carriers = cut_carriers(specs, arena.bytes);
    return arena;
}
