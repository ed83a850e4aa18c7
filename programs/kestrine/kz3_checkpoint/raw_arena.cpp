#include "kz3_checkpoint/raw_arena.h"

#include <string>

#include "forecast/raw_arena_read.h"
#include "kz3_checkpoint/carrier_table.h"

Result<CarrierArena> read_raw_arena(std::string_view path, std::span<const ArraySpec> specs, std::string_view raw_sha) {
    // Every carrier is hashed on its own as it lands: the safe-boundary pairs are judged by
    // those digests, and the encoder takes them instead of hashing the words again.
    return read_raw_arena(path, specs, total_array_nbytes(specs, kz3_carrier_bytes), raw_sha, raw_arena_texts("KZ3"),
                          {.hashes_each_carrier = true, .after_size_check = {}});
}
