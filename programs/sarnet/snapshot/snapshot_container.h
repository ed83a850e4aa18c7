#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "scientific/scientific_state.h"

// Scientific snapshots seal the initial state in one file: 8-byte magic, u64 LE header
// length, a canonical JSON header describing every array, and the arrays' little-endian
// binary32 bytes back to back. A checkpoint holds every coordinate and field over its
// complete allocation; a history snapshot the physical-domain slice of the coordinates
// and thirteen fields. The reader proves a file by encoding the same snapshot afresh.

enum class SnapshotKind : std::uint8_t { checkpoint = 0, history = 1 };

// Everything that differs between the two kinds.
struct SnapshotKindInfo {
    std::array<char, 8> magic;         // 7 ASCII letters and a zero byte
    std::string_view kind_word;        // messages and the receipt's `kind`
    std::string_view schema;           // header `schema`, receipt `snapshot_schema`
    std::string_view capability;       // header and receipt `capability`
    std::string_view claim_limit;      // header `claim_limit`
    std::string_view coordinate_role;  // role of every coordinate
    std::string_view field_role_word;  // a field's role is "{family}-{word}"
    std::string_view file_ending;      // customary, not enforced
};

const SnapshotKindInfo& snapshot_kind_info(SnapshotKind kind);

inline constexpr std::uint64_t snapshot_prefix_nbytes = 16;
inline constexpr std::uint64_t snapshot_header_max_nbytes = 262144;
inline constexpr std::uint64_t snapshot_payload_max_nbytes = 67108864;
inline constexpr std::uint64_t snapshot_file_max_nbytes =
    snapshot_prefix_nbytes + snapshot_header_max_nbytes + snapshot_payload_max_nbytes;

// The sealed authority digest every snapshot header carries (a deployment constant).
std::string_view snapshot_authority_sha256();

std::string_view coordinate_meaning(std::string_view name);
std::string_view coordinate_stagger(std::string_view name);
std::string_view coordinate_units(std::string_view name);
std::string_view field_meaning(std::string_view name);
std::string_view field_units(std::string_view name);

struct SnapshotArrayMetadata {
    std::string name, meaning, units, role, stagger;
    std::vector<std::int32_t> bounds;  // [lower, upper] or [ilo, ihi, jlo, jhi, klo, khi]
    std::vector<std::uint64_t> shape;  // [count] or [ni, nj, nk]
};

struct SnapshotArrayEntry {
    std::string name, meaning, units, role, stagger;
    std::vector<std::int32_t> bounds;
    std::vector<std::uint64_t> shape;
    std::uint64_t rank = 0;
    std::uint64_t offset = 0;  // from the start of the payload, set by the encoding
    std::uint64_t nbytes = 0;
    std::string sha256;  // set by the encoding, which hashes each array with the payload
    // The array's little-endian bytes: the state's own words where their memory already is
    // that image, else owned_bytes. A vector, not a string: a move hands its heap buffer
    // over, so the view stays valid, where a short string's bytes would move inline. A copy
    // would view the original's buffer, so there is none.
    std::vector<char> owned_bytes;
    std::string_view bytes;

    SnapshotArrayEntry() = default;
    SnapshotArrayEntry(SnapshotArrayEntry&&) = default;
    SnapshotArrayEntry& operator=(SnapshotArrayEntry&&) = default;
    SnapshotArrayEntry(const SnapshotArrayEntry&) = delete;
    SnapshotArrayEntry& operator=(const SnapshotArrayEntry&) = delete;
};
static_assert(!std::is_copy_constructible_v<SnapshotArrayEntry> && !std::is_copy_assignable_v<SnapshotArrayEntry>);

// An entry over the words; they must outlive it (on a little-endian host the entry
// borrows their memory instead of copying it).
SnapshotArrayEntry new_snapshot_array(SnapshotArrayMetadata metadata, std::span<const float> words);

// The box's words of a field in i-fastest order (k outer, then j, then i), with role
// "{family}-{role_word}" and meaning, units and stagger by name and code. A box outside
// the allocation is a broken invariant.
SnapshotArrayEntry field_snapshot_array(const ScientificField& field, const FieldBounds& box,
                                        std::string_view role_word);

struct EncodedSnapshot {
    SnapshotKind kind = SnapshotKind::checkpoint;
    std::array<char, 16> prefix{};  // magic and the header length
    std::string header;             // canonical JSON
    std::vector<SnapshotArrayEntry> arrays;
    std::string payload_sha256;
    std::uint64_t payload_nbytes = 0;
};

// The whole file image in write order: prefix, header, then each array's bytes. The views
// borrow from the snapshot and from the state it was encoded from.
std::vector<std::string_view> snapshot_file_ranges(const EncodedSnapshot& snapshot);
std::uint64_t snapshot_file_nbytes(const EncodedSnapshot& snapshot);

// The snapshot of the kind, borrowing from `state`, which must outlive it. Each array is
// hashed once, into its own digest and the payload's together.
Result<EncodedSnapshot> encode_snapshot(SnapshotKind kind, const ScientificState& state);
