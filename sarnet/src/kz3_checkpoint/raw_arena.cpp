#include "kz3_checkpoint/raw_arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <string>
#include <utility>

#include "base/messages.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "base/owned_descriptor.h"
#include "sha256/sha256.h"

namespace {

constexpr std::size_t chunk_words = 262144;  // 1 MiB of words per read

// Sizes a carrier's words. A large buffer is offered huge pages before its first touch: on
// hosts where each 4 KiB fault is costly, faulting a gigabyte page by page costs more than
// reading and hashing it.
void size_words(std::vector<std::uint32_t>& words, std::size_t count) {
    constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
    words.reserve(count);
    const auto begin = reinterpret_cast<std::uintptr_t>(words.data());
    const std::uintptr_t end = begin + count * sizeof(std::uint32_t);
    const std::uintptr_t aligned = (begin + huge_page - 1) & ~(huge_page - 1);
    if (end > aligned + huge_page) {
        // Advice only: a kernel without transparent huge pages keeps the small ones.
        (void)::madvise(reinterpret_cast<void*>(aligned), (end - aligned) & ~(huge_page - 1), MADV_HUGEPAGE);
    }
    words.resize(count);
}

// Reads exactly nbytes, continuing short reads and retrying interrupted ones.
Result<void> read_exact(int fd, void* into, std::size_t nbytes) {
    auto* cursor = static_cast<std::uint8_t*>(into);
    while (nbytes > 0) {
        const ssize_t n = ::read(fd, cursor, nbytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(io_error_text(os_error_text(errno)));
        if (n == 0) return fail(io_error_text("failed to fill whole buffer"));
        cursor += n;
        nbytes -= static_cast<std::size_t>(n);
    }
    return {};
}

// The carrier's words are filled straight from the file: on a little-endian host the file
// bytes already are the words, so the arena is never staged twice in memory.
Result<void> read_carrier_words(int fd, std::vector<std::uint32_t>& words, Sha256& state) {
    for (std::size_t at = 0; at < words.size(); at += chunk_words) {
        const std::size_t n = std::min(chunk_words, words.size() - at);
        std::uint32_t* chunk = words.data() + at;
        if (Result<void> r = read_exact(fd, chunk, n * 4); !r) return r;
        sha256_update(state, chunk, n * 4);
        if constexpr (std::endian::native == std::endian::big) {
            std::transform(chunk, chunk + n, chunk, [](std::uint32_t w) { return std::byteswap(w); });
        }
    }
    return {};
}

Result<OwnedDescriptor> open_arena(std::string_view path, std::span<const ArraySpec> specs) {
    const std::string path_text(path);
    const std::string not_regular = "KZ3 raw arena must be a regular non-symlink file";
    struct stat link_status {};
    if (::lstat(path_text.c_str(), &link_status) != 0) {
        return fail("could not inspect KZ3 raw arena " + path_display(path) + ": " + os_error_text(errno));
    }
    if (!S_ISREG(link_status.st_mode)) return fail(not_regular);
    const Result<std::uint64_t> total = arena_byte_total(specs);
    if (!total) return fail(total.error());
    const auto size_message = [&](std::uint64_t found) {
        return "KZ3 raw arena has " + std::to_string(found) + " bytes; contract requires " + std::to_string(*total);
    };
    if (static_cast<std::uint64_t>(link_status.st_size) != *total) return fail(size_message(link_status.st_size));
    // The descriptor is opened without following links and judged again, so a file swapped
    // in after the first look is never read as the arena.
    OwnedDescriptor file{::open(path_text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0 && errno == ELOOP) return fail(not_regular);
    if (file.fd < 0) return fail(io_error_text(os_error_text(errno)));
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0) return fail(io_error_text(os_error_text(errno)));
    if (!S_ISREG(opened.st_mode)) return fail(not_regular);
    if (static_cast<std::uint64_t>(opened.st_size) != *total) return fail(size_message(opened.st_size));
    return file;
}

}  // namespace

Result<std::vector<ArrayCarrier>> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                                 std::string_view raw_sha) {
    Result<OwnedDescriptor> file = open_arena(path, specs);
    if (!file) return fail(file.error());
    Sha256 state;
    std::vector<ArrayCarrier> carriers;
    carriers.reserve(specs.size());
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = carrier_nbytes(spec.name, spec.shape);
        if (!nbytes) return fail(nbytes.error());
        ArrayCarrier carrier{spec.name, {}};
        size_words(carrier.words, *nbytes / 4);
        if (Result<void> r = read_carrier_words(file->fd, carrier.words, state); !r) return fail(r.error());
        carriers.push_back(std::move(carrier));
    }
    const std::string digest = sha256_digest_hex(sha256_finish(state));
    if (digest != raw_sha) {
        return fail("KZ3 raw arena SHA-256 is " + digest + "; independently expected " + std::string(raw_sha));
    }
    return carriers;
}
