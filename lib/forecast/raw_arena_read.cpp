#include "forecast/raw_arena_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fatal.h"
#include "base/large_bytes.h"
#include "base/input_file.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"

namespace {

// The descriptor is opened without following links or waiting on a FIFO and judged again,
// so a file swapped in after the first look is never read as the arena.
Result<OwnedDescriptor> open_arena(std::string_view path, const Result<std::uint64_t>& expected_nbytes,
                                   const RawArenaTexts& texts) {
    const std::string shown = display_word(path_display(path));
    const InputFileTexts file_texts{
        .inspect_failed = [&](std::string_view why) { return texts.inspect_failed(shown, why); },
        .not_regular = texts.not_regular,
        .open_failed = reason_after("I/O error"),
        .inspect_opened_failed = reason_after("I/O error"),
        .read_failed = reason_after("I/O error"),
    };
    // An expected size that could not be computed is refused once the path is known to be
    // a regular file, before its size is judged.
    const auto size_differs = [&](std::uint64_t found_nbytes) -> std::optional<std::string> {
        if (!expected_nbytes) return expected_nbytes.error();
        if (found_nbytes != *expected_nbytes) return texts.size_differs(found_nbytes, *expected_nbytes);
        return std::nullopt;
    };
    Result<OpenedInput> opened = open_input_file(path, file_texts, {}, size_differs);
    if (!opened) return fail(std::move(opened.error()));
    return std::move(opened->file);
}

// One extent a spec; the caller's total already bounds every product, so a layout that
// does not add up to it is a bug.
std::vector<CarrierExtent> arena_layout(std::span<const ArraySpec> specs, std::uint64_t total, bool is_hashed) {
    std::vector<CarrierExtent> layout;
    layout.reserve(specs.size());
    std::uint64_t sum = 0;
    for (const ArraySpec& spec : specs) {
        const Result<std::uint64_t> nbytes = array_spec_nbytes(spec);
        if (!nbytes || __builtin_add_overflow(sum, *nbytes, &sum)) {
            fatal_invariant("raw arena carriers outgrow their total");
        }
        layout.push_back(CarrierExtent{spec.name, *nbytes, is_hashed});
    }
    if (sum != total) fatal_invariant("raw arena carriers differ from their total");
    return layout;
}

// Asks for one byte past the end of the words: a file that grew after its size was judged.
Result<bool> has_trailing_byte(int fd) {
    std::uint8_t probe = 0;
    const ssize_t n = read_retrying(fd, &probe, 1);
    if (n < 0) return io_failure(errno);
    return n > 0;
}

}  // namespace

RawArenaTexts raw_arena_texts(std::string_view noun, const RawArenaTail& tail) {
    const std::string arena = std::string(noun) + " raw arena";
    RawArenaTexts texts{
        [arena](std::string_view shown, std::string_view os_error) {
            return "could not inspect " + arena + " " + std::string(shown) + ": " + std::string(os_error);
        },
        arena + " must be a regular non-symlink file",
        [arena, required_by = std::string(tail.size_required_by)](std::uint64_t found, std::uint64_t expected) {
            return arena + " has " + std::to_string(found) + " bytes; " + required_by + " " + std::to_string(expected);
        },
        [arena](std::uint64_t nbytes) { return arena + " " + ungiven_buffer_text(nbytes); },
        std::nullopt,
        [arena, declared_by = std::string(tail.digest_declared_by)](std::string_view computed,
                                                                    std::string_view declared) {
            return arena + " SHA-256 is " + std::string(computed) + "; " + declared_by + " " + std::string(declared);
        },
    };
    if (tail.refuses_trailing_bytes) texts.trailing_bytes = arena + " carries trailing bytes";
    return texts;
}

Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                    const Result<std::uint64_t>& expected_nbytes, std::string_view declared_sha256,
                                    const RawArenaTexts& texts, const RawArenaOptions& options) {
    const Result<OwnedDescriptor> file = open_arena(path, expected_nbytes, texts);
    if (!file) return fail(file.error());
    if (options.after_size_check) options.after_size_check();
    const std::vector<CarrierExtent> layout = arena_layout(specs, *expected_nbytes, options.hashes_each_carrier);
    // One pass: the file's bytes already are the words of a little-endian host, so they
    // land once in the buffer the carriers view, hashed as they arrive.
    std::expected<CarrierArena, CarrierArenaFailure> arena = read_carrier_arena(file->fd, layout);
    if (!arena) {
        switch (arena.error().fault) {
            case CarrierArenaFault::no_memory:
                return fail(texts.buffer_refused(*expected_nbytes));
            case CarrierArenaFault::read_error:
                return io_failure(arena.error().error_number);
            case CarrierArenaFault::ended_early:
                return fail(io_error_text("failed to fill whole buffer"));
        }
    }
    if (texts.trailing_bytes) {
        const Result<bool> trailing = has_trailing_byte(file->fd);
        if (!trailing) return fail(trailing.error());
        if (*trailing) return fail(*texts.trailing_bytes);
    }
    if (arena->sha256 != declared_sha256) return fail(texts.digest_differs(arena->sha256, declared_sha256));
    return std::move(*arena);
}
