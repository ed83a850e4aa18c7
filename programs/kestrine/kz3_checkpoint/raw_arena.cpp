#include "kz3_checkpoint/raw_arena.h"

#include <string>

#include "base/large_bytes.h"
#include "forecast/raw_arena_read.h"
#include "kz3_checkpoint/checkpoint_contract.h"

Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs, std::string_view raw_sha) {
    const RawArenaTexts texts{
        [](std::string_view shown, std::string_view os_error) {
            return "could not inspect KZ3 raw arena " + std::string(shown) + ": " + std::string(os_error);
        },
        "KZ3 raw arena must be a regular non-symlink file",
        [](std::uint64_t found, std::uint64_t expected) {
            return "KZ3 raw arena has " + std::to_string(found) + " bytes; contract requires " +
                   std::to_string(expected);
        },
        [](std::uint64_t nbytes) { return "KZ3 raw arena " + ungiven_buffer_text(nbytes); },
        std::nullopt,
        [](std::string_view computed, std::string_view declared) {
            return "KZ3 raw arena SHA-256 is " + std::string(computed) + "; independently expected " +
                   std::string(declared);
        },
    };
    // Every carrier is hashed on its own as it lands: the safe-boundary pairs are judged by
    // those digests, and the encoder takes them instead of hashing the words again.
    return read_raw_arena(path, specs, arena_byte_total(specs), raw_sha, texts,
                          {.hashes_each_carrier = true, .after_size_check = {}});
}
