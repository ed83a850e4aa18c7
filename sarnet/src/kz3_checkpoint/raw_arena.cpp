#include "kz3_checkpoint/raw_arena.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "kz3_checkpoint/carrier_table.h"
#include "kz3_checkpoint/checkpoint_contract.h"
#include "sha256/sha256.h"

namespace {

constexpr std::uint64_t chunk_nbytes = 1048576;  // per read

// Reads exactly nbytes, continuing short reads and retrying interrupted ones.
Result<void> read_exact(int fd, std::uint8_t* into, std::uint64_t nbytes) {
    while (nbytes > 0) {
        const ssize_t n = ::read(fd, into, static_cast<std::size_t>(std::min<std::uint64_t>(nbytes, chunk_nbytes)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(io_error_text(os_error_text(errno)));
        if (n == 0) return fail(io_error_text("failed to fill whole buffer"));
        into += n;
        nbytes -= static_cast<std::uint64_t>(n);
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

Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs, std::string_view raw_sha) {
    Result<OwnedDescriptor> file = open_arena(path, specs);
    if (!file) return fail(file.error());
    const Result<std::uint64_t> total = arena_byte_total(specs);
    if (!total) return fail(total.error());
    CarrierArena arena;
    if (!allocate_artifact_bytes(*total, arena.bytes)) {
        return fail("KZ3 raw arena needs a " + std::to_string(*total) +
                    "-byte buffer, which this host did not give back");
    }
    // The file bytes already are the words of a little-endian host: they are read once,
    // straight into the buffer the carriers view.
    Sha256 state;
    for (std::uint64_t at = 0; at < *total; at += chunk_nbytes) {
        const std::uint64_t n = std::min(chunk_nbytes, *total - at);
        if (Result<void> r = read_exact(file->fd, arena.bytes.data() + at, n); !r) return fail(r.error());
        sha256_update(state, arena.bytes.data() + at, static_cast<std::size_t>(n));
    }
    const std::string digest = sha256_digest_hex(sha256_finish(state));
    if (digest != raw_sha) {
        return fail("KZ3 raw arena SHA-256 is " + digest + "; independently expected " + std::string(raw_sha));
    }
    arena.carriers.reserve(specs.size());
    std::uint64_t at = 0;
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = carrier_nbytes(spec.name, spec.shape);
        if (!nbytes) return fail(nbytes.error());
        const auto* words = reinterpret_cast<const std::uint32_t*>(arena.bytes.data() + at);
        arena.carriers.push_back(ArrayCarrier{spec.name, {words, static_cast<std::size_t>(*nbytes / 4)}});
        at += *nbytes;
    }
    return arena;
}
