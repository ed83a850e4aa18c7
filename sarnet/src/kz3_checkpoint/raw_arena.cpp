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

std::string arena_read_refusal(const CarrierArenaFailure& failure, std::span<const CarrierExtent> layout) {
    if (failure.fault == CarrierArenaFault::read_error) return io_error_text(os_error_text(failure.error_number));
    if (failure.fault == CarrierArenaFault::ended_early) return io_error_text("failed to fill whole buffer");
    std::uint64_t total = 0;
    for (const CarrierExtent& carrier : layout)
        total += carrier.nbytes;
    return "KZ3 raw arena needs a " + std::to_string(total) + "-byte buffer, which this host did not give back";
}

}  // namespace

Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs, std::string_view raw_sha) {
    Result<OwnedDescriptor> file = open_arena(path, specs);
    if (!file) return fail(file.error());
    std::vector<CarrierExtent> layout;
    layout.reserve(specs.size());
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = carrier_nbytes(spec.name, spec.shape);
        if (!nbytes) return fail(nbytes.error());
        // Every carrier is hashed on its own as it lands: the safe-boundary pairs are judged
        // by those digests, and the encoder takes them instead of hashing the words again.
        layout.push_back(CarrierExtent{spec.name, *nbytes, true});
    }
    // One pass: the file's bytes already are the words of a little-endian host, so they
    // land once in the buffer the carriers view, hashed and scanned as they arrive.
    std::expected<CarrierArena, CarrierArenaFailure> arena = read_carrier_arena(file->fd, layout);
    if (!arena) return fail(arena_read_refusal(arena.error(), layout));
    if (arena->sha256 != raw_sha) {
        return fail("KZ3 raw arena SHA-256 is " + arena->sha256 + "; independently expected " + std::string(raw_sha));
    }
    return std::move(*arena);
}
