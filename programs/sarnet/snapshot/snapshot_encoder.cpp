// encode_snapshot: the array entries of a kind, their offsets and digests, the header.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/fatal.h"
#include "base/messages.h"
#include "json/json.h"
#include "sha256/sha256.h"
#include "snapshot/snapshot_container.h"

namespace {

// Picks at compile time between borrowing or copying raw float memory and writing each word byte
// by byte.
constexpr bool host_is_little_endian = std::endian::native == std::endian::little;

// Appends the words after whatever out already holds; on a little-endian host the memory image
// already is the file image, so it is copied whole.
void append_le_words(std::vector<char>& out, std::span<const float> words) {
    const std::size_t start = out.size();
    out.resize(start + words.size_bytes());
    char* cursor = out.data() + start;
    if constexpr (host_is_little_endian) {
        std::memcpy(cursor, words.data(), words.size_bytes());
        return;
    }
    // Writes the least significant byte first, e.g. 1.0f (bits 0x3f800000) becomes 00 00 80 3f.
    for (const float word : words) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(word);
        for (int b = 0; b < 4; ++b)
            *cursor++ = static_cast<char>((bits >> (8 * b)) & 0xffu);
    }
}

// Moves the descriptive metadata into a fresh entry and sets rank from the shape; offset, nbytes,
// digest and bytes are left for the caller to fill.
SnapshotArrayEntry entry_from_metadata(SnapshotArrayMetadata metadata) {
    SnapshotArrayEntry entry;
    entry.name = std::move(metadata.name);
    entry.meaning = std::move(metadata.meaning);
    entry.units = std::move(metadata.units);
    entry.role = std::move(metadata.role);
    entry.stagger = std::move(metadata.stagger);
    entry.bounds = std::move(metadata.bounds);
    entry.shape = std::move(metadata.shape);
    entry.rank = entry.shape.size();
    return entry;
}

// Besides containment, each axis must be non-empty (lo <= hi), so an inverted box is refused as
// well.
bool box_is_inside(const FieldBounds& box, const FieldBounds& allocation) {
    return box.ilo >= allocation.ilo && box.ihi <= allocation.ihi && box.ilo <= box.ihi && box.jlo >= allocation.jlo &&
           box.jhi <= allocation.jhi && box.jlo <= box.jhi && box.klo >= allocation.klo && box.khi <= allocation.khi &&
           box.klo <= box.khi;
}

bool same_bounds(const FieldBounds& a, const FieldBounds& b) {
    return a.ilo == b.ilo && a.ihi == b.ihi && a.jlo == b.jlo && a.jhi == b.jhi && a.klo == b.klo && a.khi == b.khi;
}

// The count is formed in 64 bits so that upper - lower + 1 cannot overflow 32-bit arithmetic; the
// array covers the coordinate's whole value vector.
SnapshotArrayEntry coordinate_array(const ScientificCoordinate& c, std::string_view role) {
    const std::uint64_t count = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.upper) - c.lower + 1);
    return new_snapshot_array({c.name,
                               std::string(coordinate_meaning(c.name)),
                               std::string(coordinate_units(c.name)),
                               std::string(role),
                               std::string(coordinate_stagger(c.name)),
                               {c.lower, c.upper},
                               {count}},
                              c.values);
}

// The physical upper index of each coordinate a history snapshot knows.
std::int32_t physical_upper(std::string_view name) {
    if (name == "xh" || name == "yh") return 120;
    if (name == "xf" || name == "yf") return 121;
    if (name == "zh") return 40;
    if (name == "zf") return 41;
    return 0;
}

Result<SnapshotArrayEntry> history_coordinate_array(const ScientificCoordinate& c, std::string_view role) {
    const std::int32_t upper = physical_upper(c.name);
    if (upper == 0) {
        return fail("unknown scientific coordinate " + quoted(c.name) + "; history cannot infer a physical slice");
    }
    // Index 1 must be stored for the slice to start there, so a lower bound past 1 is refused.
    if (c.lower > 1) return fail("coordinate " + c.name + " physical lower bound");
    // first is where physical index 1 sits in values and end is one past the physical upper, e.g.
    // xh from -2 gives first 3 and end 123, a 120-word slice.
    const std::size_t first = static_cast<std::size_t>(1 - c.lower);
    const std::size_t end = static_cast<std::size_t>(upper - c.lower) + 1;
    if (end <= first) return fail("coordinate " + c.name + " physical upper bound");
    if (end > c.values.size()) return fail("coordinate " + c.name + " does not contain its physical history slice");
    return new_snapshot_array({c.name,
                               std::string(coordinate_meaning(c.name)),
                               std::string(coordinate_units(c.name)),
                               std::string(role),
                               std::string(coordinate_stagger(c.name)),
                               {1, upper},
                               {static_cast<std::uint64_t>(upper)}},
                              std::span<const float>(c.values).subspan(first, end - first));
}

// Fixes which fields a history snapshot carries and their payload order, whatever order the state
// keeps them in.
constexpr std::string_view history_fields[] = {"pi0", "prs0", "rho0", "thv0", "th0",  "qv0", "u0",
                                               "v0",  "u3d",  "v3d",  "w3d",  "pp3d", "th3d"};

// The 120 × 120 × 40 interior; a face stagger gets one more point on its own axis, e.g. u_face
// spans i = 1..121.
FieldBounds physical_box(FieldStagger stagger) {
    FieldBounds box{1, 120, 1, 120, 1, 40};
    if (stagger == FieldStagger::u_face) box.ihi = 121;
    if (stagger == FieldStagger::v_face) box.jhi = 121;
    if (stagger == FieldStagger::w_face) box.khi = 41;
    return box;
}

// Coordinates then fields, in the state's order, each over its complete allocation, so the field
// entries view the state's words rather than copying them.
std::vector<SnapshotArrayEntry> checkpoint_arrays(const ScientificState& state) {
    const SnapshotKindInfo& info = snapshot_kind_info(SnapshotKind::checkpoint);
    std::vector<SnapshotArrayEntry> arrays;
    for (const ScientificCoordinate& c : state.coordinates)
        arrays.push_back(coordinate_array(c, info.coordinate_role));
    for (const ScientificField& f : state.fields)
        arrays.push_back(field_snapshot_array(f, f.bounds, info.field_role_word));
    return arrays;
}

// Every coordinate must be one history knows; the first failure is returned as it stands and the
// arrays built so far are dropped.
Result<std::vector<SnapshotArrayEntry>> history_arrays(const ScientificState& state) {
    const SnapshotKindInfo& info = snapshot_kind_info(SnapshotKind::history);
    std::vector<SnapshotArrayEntry> arrays;
    for (const ScientificCoordinate& c : state.coordinates) {
        Result<SnapshotArrayEntry> entry = history_coordinate_array(c, info.coordinate_role);
        if (!entry) return fail(std::move(entry.error()));
        arrays.push_back(std::move(*entry));
    }
    for (const std::string_view name : history_fields) {
        const ScientificField* field = find_field(state, name);
        if (field == nullptr) return fail("scientific state is missing history field " + std::string(name));
        arrays.push_back(field_snapshot_array(*field, physical_box(field->stagger), info.field_role_word));
    }
    return arrays;
}

// Each array's bytes go through its own digest and the payload's in one pass, a chunk at
// a time, so the second digest reads what the first just brought into the cache.
std::string hash_arrays_and_payload(std::vector<SnapshotArrayEntry>& arrays) {
    // substr clamps the last chunk to what remains; an empty array feeds nothing and gets the
    // digest of no bytes.
    constexpr std::size_t chunk_nbytes = 64 * 1024;
    Sha256 payload;
    for (SnapshotArrayEntry& entry : arrays) {
        Sha256 own;
        for (std::size_t at = 0; at < entry.bytes.size(); at += chunk_nbytes) {
            const std::string_view chunk = entry.bytes.substr(at, chunk_nbytes);
            sha256_update(own, chunk);
            sha256_update(payload, chunk);
        }
        entry.sha256 = sha256_digest_hex(sha256_finish(own));
    }
    return sha256_digest_hex(sha256_finish(payload));
}

JsonValue string_list(std::vector<std::string> texts) {
    std::vector<JsonValue> elements;
    for (std::string& text : texts)
        elements.push_back(json_string(std::move(text)));
    return json_array(std::move(elements));
}

// One header object per array, including the offset and digest, so it may only be built after both
// are set.
JsonValue array_header(const SnapshotArrayEntry& entry) {
    std::vector<JsonValue> bounds, shape;
    for (const std::int32_t b : entry.bounds)
        bounds.push_back(json_i64(b));
    for (const std::uint64_t s : entry.shape)
        shape.push_back(json_u64(s));
    return json_object({
        {"bounds", json_array(std::move(bounds))},
        {"meaning", json_string(entry.meaning)},
        {"name", json_string(entry.name)},
        {"nbytes", json_u64(entry.nbytes)},
        {"offset", json_u64(entry.offset)},
        {"rank", json_u64(entry.rank)},
        {"role", json_string(entry.role)},
        {"sha256", json_string(entry.sha256)},
        {"shape", json_array(std::move(shape))},
        {"stagger", json_string(entry.stagger)},
        {"units", json_string(entry.units)},
    });
}

// Reads offsets, digests and payload totals from the snapshot, so encode_snapshot builds it after
// hashing; the clock records the startup boundary with every counter at zero.
JsonValue snapshot_header(const SnapshotKindInfo& info, const EncodedSnapshot& snapshot) {
    std::vector<JsonValue> arrays;
    std::vector<std::string> order;
    for (const SnapshotArrayEntry& entry : snapshot.arrays) {
        arrays.push_back(array_header(entry));
        order.push_back(entry.name);
    }
    return json_object({
        {"arrays", json_array(std::move(arrays))},
        {"authority_sha256", json_string(std::string(snapshot_authority_sha256()))},
        {"byte_order", json_string("little-endian")},
        {"capability", json_string(std::string(info.capability))},
        {"claim_limit", json_string(std::string(info.claim_limit))},
        {"clock", json_object({
                      {"acoustic_substep", json_u64(0)},
                      {"boundary", json_string("startup-post-getset-before-first-solve")},
                      {"model_time_f64_bits", json_string("0000000000000000")},
                      {"nstep", json_u64(0)},
                      {"rk_stage", json_u64(0)},
                  })},
        {"deferred",
         string_list({"moisture carriers and semantic species mapping",
                      "TKE/SGS prognostic, tendency, and coefficient state", "derived rho/rr/rf/prs/ppx state",
                      "held and stage tendencies", "radiative-boundary history",
                      "TeSk component persistence and precipitation accumulators",
                      "forecast output/restart clocks and domain translation", "deterministic reduction identity"})},
        {"payload_nbytes", json_u64(snapshot.payload_nbytes)},
        {"payload_order", string_list(std::move(order))},
        {"payload_sha256", json_string(snapshot.payload_sha256)},
        {"profile", json_string("sealed-product-120x120x40/v1")},
        {"representation",
         json_string("raw IEEE-754 binary32 little-endian; fields use native Fortran i-fastest order")},
        {"schema", json_string(std::string(info.schema))},
        {"source_state_schema", json_string("nimbrel-cm1.sealed-scientific-initialization/v1")},
    });
}

}  // namespace

// On a little-endian host the entry views the caller's words directly, so nbytes equals their byte
// size and the words must outlive the entry; otherwise it copies them into owned_bytes and views
// that.
SnapshotArrayEntry new_snapshot_array(SnapshotArrayMetadata metadata, std::span<const float> words) {
    SnapshotArrayEntry entry = entry_from_metadata(std::move(metadata));
    entry.nbytes = words.size_bytes();
    if constexpr (host_is_little_endian) {
        entry.bytes = {reinterpret_cast<const char*>(words.data()), words.size_bytes()};
        return entry;
    }
    append_le_words(entry.owned_bytes, words);
    entry.bytes = {entry.owned_bytes.data(), entry.owned_bytes.size()};
    return entry;
}

SnapshotArrayEntry field_snapshot_array(const ScientificField& field, const FieldBounds& box,
                                        std::string_view role_word) {
    // Checked before any index is formed, so the row copies below never read outside the field's
    // words.
    if (!box_is_inside(box, field.bounds)) fatal_invariant("requested bounds are contained in the scientific field");
    SnapshotArrayMetadata metadata{
        field.name,
        std::string(field_meaning(field.name)),
        std::string(field_units(field.name)),
        std::string(field_family_text(field.family)) + "-" + std::string(role_word),
        std::string(field_stagger_text(field.stagger)),
        {box.ilo, box.ihi, box.jlo, box.jhi, box.klo, box.khi},
        {static_cast<std::uint64_t>(extent_i(box)), static_cast<std::uint64_t>(extent_j(box)),
         static_cast<std::uint64_t>(extent_k(box))},
    };
    // A box equal to the allocation is the field's whole word run in its own order, so it is
    // borrowed instead of cut.
    if (same_bounds(box, field.bounds)) return new_snapshot_array(std::move(metadata), field.words);
    SnapshotArrayEntry entry = entry_from_metadata(std::move(metadata));
    entry.owned_bytes.reserve(word_count(box) * 4);
    // With i fastest, each (j, k) row of the box is contiguous in the field, so it is copied as
    // one span of extent_i words.
    const std::size_t row_words = static_cast<std::size_t>(extent_i(box));
    for (std::int32_t k = box.klo; k <= box.khi; ++k) {
        for (std::int32_t j = box.jlo; j <= box.jhi; ++j) {
            // The index of the row's first word, at (ilo, j, k) in the field's allocation.
            const std::size_t at = word_index(field.bounds, box.ilo, j, k);
            append_le_words(entry.owned_bytes, std::span<const float>(field.words).subspan(at, row_words));
        }
    }
    entry.nbytes = entry.owned_bytes.size();
    entry.bytes = {entry.owned_bytes.data(), entry.owned_bytes.size()};
    return entry;
}

// The prefix, then the header, then the arrays in payload order, which is the order their offsets
// were assigned.
std::vector<std::string_view> snapshot_file_ranges(const EncodedSnapshot& snapshot) {
    std::vector<std::string_view> ranges{{snapshot.prefix.data(), snapshot.prefix.size()}, snapshot.header};
    for (const SnapshotArrayEntry& entry : snapshot.arrays)
        ranges.push_back(entry.bytes);
    return ranges;
}

// Matches the sum of the ranges only because payload_nbytes is the sum of the entries' nbytes.
std::uint64_t snapshot_file_nbytes(const EncodedSnapshot& snapshot) {
    return snapshot_prefix_nbytes + snapshot.header.size() + snapshot.payload_nbytes;
}

// Steps run in a fixed order: collect the arrays, assign offsets while checking the payload cap,
// hash, write the header that quotes offsets and digests, check the header cap, then write the
// prefix that records the header length.
Result<EncodedSnapshot> encode_snapshot(SnapshotKind kind, const ScientificState& state) {
    const SnapshotKindInfo& info = snapshot_kind_info(kind);
    Result<std::vector<SnapshotArrayEntry>> arrays =
        kind == SnapshotKind::history ? history_arrays(state) : checkpoint_arrays(state);

    if (!arrays) return fail(std::move(arrays.error()));
    EncodedSnapshot snapshot;
    snapshot.kind = kind;
    snapshot.arrays = std::move(*arrays);
    for (SnapshotArrayEntry& entry : snapshot.arrays) {
        entry.offset = snapshot.payload_nbytes;
        snapshot.payload_nbytes += entry.nbytes;
        // The cap is checked after each addition, so encoding stops at the first array that
        // crosses it and nothing is hashed.
        if (snapshot.payload_nbytes > snapshot_payload_max_nbytes) {
            return fail("snapshot payload exceeds " + std::to_string(snapshot_payload_max_nbytes) + " bytes");
        }
    }
    snapshot.payload_sha256 = hash_arrays_and_payload(snapshot.arrays);
    write_canonical_json(snapshot_header(info, snapshot), snapshot.header);
    if (snapshot.header.size() > snapshot_header_max_nbytes) {
        return fail("snapshot header exceeds " + std::to_string(snapshot_header_max_nbytes) + " bytes");
    }
    std::copy(info.magic.begin(), info.magic.end(), snapshot.prefix.begin());
    const std::uint64_t header_nbytes = snapshot.header.size();
    // The header length is written least significant byte first, so the prefix is little-endian on
    // any host.
    for (int b = 0; b < 8; ++b)
        snapshot.prefix[8 + b] = static_cast<char>((header_nbytes >> (8 * b)) & 0xffu);
    return snapshot;
}
