#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The two documents the producing runtime declares a Cartesian restart with: the restart
// inventory ("kz3.cartesian-restart-inventory/v1", its registry carriers, grid and
// identities) and the scheduler blob ("kz3.cartesian-restart-scheduler/v1", entries carried
// uninterpreted). Both must be canonical JSON byte for byte, since an artifact binds their
// exact bytes. The readers take bytes, so the copies embedded in an artifact are checked by
// the same rules as the files.

// Length cap of either document; also the blob maxima of the restart contract.
inline constexpr std::uint64_t restart_document_max_nbytes = 1048576;
inline constexpr std::size_t restart_carrier_max_count = 4096;
inline constexpr std::size_t restart_carrier_max_rank = 7;

// "<f4": little-endian binary32 words; "<f8": little-endian binary64 words, carried as
// pairs of binary32 words (low half first).
enum class RestartDtype : std::uint8_t { f4 = 0, f8 = 1 };
std::string_view restart_dtype_text(RestartDtype dtype);

struct RestartCarrier {
    std::string name;  // any JSON string here; the contract applies the carrier name rule
    RestartDtype dtype = RestartDtype::f4;
    std::vector<std::uint64_t> shape;  // 1 to 7 extents, none 0, slowest axis first
};

struct RestartInventory {
    std::string bytes;                     // the document exactly as read
    std::string sha256;                    // of `bytes`: the inventory identity
    std::vector<RestartCarrier> carriers;  // strict byte order of names
    std::string identity_sha256;
    std::string source_identity_sha256;
    std::array<std::uint64_t, 3> grid_shape_zyx{};
};

// Refusals name the document ("Cartesian restart inventory ...") and come in a fixed order:
// length, JSON, canonical bytes, keys, fixed texts, identities, grid, dt, spacing, carriers.
Result<RestartInventory> parse_restart_inventory(std::string_view bytes);

// Reads INVENTORY.json (label "restart inventory") without ever holding more than one byte
// past the cap, then parses it.
Result<RestartInventory> load_restart_inventory(std::string_view path);

// Validates a scheduler blob and returns a copy of its bytes.
Result<std::string> parse_scheduler_blob(std::string_view bytes);

// Reads SCHEDULER.json (label "scheduler blob") up to one byte past the cap, unvalidated:
// the build checks it, length included, at its own place in the order.
Result<std::string> read_scheduler_blob_file(std::string_view path);

// A carrier name as refusals show it: as it stands, unless it holds a control character
// (which would split the one-line refusal or reach the terminal), then in quoted form.
std::string carrier_name_display(std::string_view name);

// "Cartesian restart carrier {name}: {message}"
std::string carrier_error_context(std::string_view name, std::string_view message);
