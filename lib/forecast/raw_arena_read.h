#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "forecast/carrier_arena.h"
#include "forecast/forecast_contract.h"

// A raw arena is a model's dump of float32 carriers: the little-endian words of every
// contract array, back to back, with no header and no padding. The sealing tools read one
// the same way and word their refusals each their own way.

struct RawArenaTexts {
    std::function<std::string(std::string_view path_display, std::string_view os_error)> inspect_failed;
    std::string not_regular;  // a link, directory, FIFO or device, at the path or on the descriptor
    std::function<std::string(std::uint64_t found_nbytes, std::uint64_t expected_nbytes)> size_differs;
    std::function<std::string(std::uint64_t nbytes)> buffer_refused;  // the host did not give the memory
    // When given, one more byte is asked for after the last word and before the digest is
    // judged: a file that grew after its size was checked is refused with this text.
    std::optional<std::string> trailing_bytes;
    std::function<std::string(std::string_view computed, std::string_view declared)> digest_differs;
};

// Where the tools' texts differ beyond their noun: who requires the size, who declared the
// digest, and whether bytes past the last word are asked for.
struct RawArenaTail {
    std::string_view size_required_by = "contract requires";
    std::string_view digest_declared_by = "independently expected";
    bool refuses_trailing_bytes = false;
};
// The texts of "{noun} raw arena": "could not inspect {noun} raw arena {path}: {error}",
// "... must be a regular non-symlink file", "... has {n} bytes; {required by} {n}", "... "
// and the ungiven-buffer text, "... carries trailing bytes", "... SHA-256 is {computed};
// {declared by} {declared}".
RawArenaTexts raw_arena_texts(std::string_view noun, const RawArenaTail& tail = {});

struct RawArenaOptions {
    // Each carrier's own SHA-256 as it lands (kestrine's safe-boundary pairs need them,
    // and a frame that names the arena lets the encoder take them instead of hashing).
    bool hashes_each_carrier = false;
    // Runs once the descriptor has passed its checks: a seam for tests that change the
    // file under the reader.
    std::function<void()> after_size_check;
};

// Reads the arena once into one buffer while workers hash it as it lands
// (read_carrier_arena); the carriers, one per array spec in order, view that buffer. The
// checks, in order: the path's own status (links not followed), a regular file, the
// expected size (its own refusal, if computing it failed, comes here), then on the
// descriptor opened without following links or blocking: a regular file of the expected
// size. Read failures read "I/O error: {}", an early end "I/O error: failed to fill whole
// buffer"; then the trailing-byte probe, where asked for, and the digest.
Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                    const Result<std::uint64_t>& expected_nbytes, std::string_view declared_sha256,
                                    const RawArenaTexts& texts, const RawArenaOptions& options = {});
