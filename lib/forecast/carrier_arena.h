#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "forecast/artifact_container.h"
#include "forecast/float32_word_scan.h"
#include "forecast/forecast_frame.h"
#include "sha256/sha256.h"

// A raw arena (the little-endian float32 words of every carrier, back to back, no header,
// no padding) read into one owned buffer. The carriers view the buffer, in layout order;
// they live as long as the CarrierArena (which can be moved, not copied).
//
// The arena is read in large blocks while scoped workers hash it as it lands: the whole
// arena, each carrier's words scanned, and the carriers the caller asks for hashed on
// their own. So a tool that checks the arena's
// digest and its carriers' values needs no pass over the words after the read.
struct CarrierArena {
    ArtifactBytes bytes;
    std::vector<ArrayCarrier> carriers;
    std::string sha256;                        // of the whole arena
    Sha256 sha256_state;                       // the same stream before it was finished
    std::vector<std::string> carrier_sha256s;  // one per carrier; empty where not asked for
    std::vector<Float32WordScan> word_scans;   // one per carrier
};
static_assert(!std::is_copy_constructible_v<CarrierArena> && !std::is_copy_assignable_v<CarrierArena>);

// One carrier of the layout: its name, its byte count (a multiple of 4), and whether the
// caller needs the carrier's own SHA-256.
struct CarrierExtent {
    std::string_view name;
    std::uint64_t nbytes = 0;
    bool is_hashed = false;
};

// Why a read did not give an arena; each tool words its own refusal.
enum class CarrierArenaFault : std::uint8_t { no_memory, read_error, ended_early };
struct CarrierArenaFailure {
    CarrierArenaFault fault = CarrierArenaFault::read_error;
    int error_number = 0;  // the system's, for read_error
};

// Reads exactly the layout's byte total from the descriptor's current offset; what lies
// beyond is not read (the caller settles the size beforehand).
std::expected<CarrierArena, CarrierArenaFailure> read_carrier_arena(int fd, std::span<const CarrierExtent> layout);
