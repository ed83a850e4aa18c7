/*
 * Checks the snapshot encoder against one initialized scientific state and against small states
 * built by hand. The worked-number tests pin array counts, payload sizes, per-array bounds, shape,
 * role, stagger and offsets. The header test rebuilds offsets, per-array digests, the payload
 * digest, the payload order and the prefix from the entries, and checks them against what the
 * encoder stored. Other tests check box cutting in i-fastest order, that owned bytes stay the view
 * through moves, the fatal exit on a box outside the allocation, the refusals of history and cap
 * violations, and the vocabulary defaults for unknown names.
 */
#include "snapshot/snapshot_container.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "sha256/sha256.h"
#include "snapshot/snapshot_test_support.h"

// The state is a function-local static, so it is built once and lives to program end; encoded
// snapshots borrow its words on a little-endian host, so every snapshot made by these tests stays
// valid.
const ScientificState& shared_scientific_state() {
    static const ScientificState state = initialize_scientific_state();
    return state;
}

namespace {

// A missing name records a non-fatal failure and falls back to the first array, so the test goes
// on and reports every mismatch.
const SnapshotArrayEntry& entry_named(const EncodedSnapshot& snapshot, std::string_view name) {
    for (const SnapshotArrayEntry& entry : snapshot.arrays) {
        if (entry.name == name) return entry;
    }
    ADD_FAILURE() << "no array " << name;
    return snapshot.arrays.front();
}

// Each call encodes afresh from the shared state; two calls for one kind must yield identical
// headers and digests, which the header test relies on.
EncodedSnapshot encoded(SnapshotKind kind) {
    Result<EncodedSnapshot> snapshot = encode_snapshot(kind, shared_scientific_state());
    EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
    return std::move(*snapshot);
}

TEST(EncodeSnapshot, LaysOutTheWorkedNumbers) {
    const EncodedSnapshot checkpoint = encoded(SnapshotKind::checkpoint);
    const EncodedSnapshot history = encoded(SnapshotKind::history);
    // History holds the six coordinates plus the thirteen fixed history fields, so 6 + 13 = 19
    // arrays.
    EXPECT_EQ(checkpoint.arrays.size(), 25u);
    EXPECT_EQ(checkpoint.payload_nbytes, 50932572u);
    EXPECT_EQ(history.arrays.size(), 19u);
    EXPECT_EQ(history.payload_nbytes, 30088652u);

    const struct {
        const EncodedSnapshot& snapshot;
        std::string_view name;
        std::vector<std::int32_t> bounds;
        std::vector<std::uint64_t> shape;
        std::string_view role, stagger;
        std::uint64_t offset;  // UINT64_MAX: not checked
    } rows[] = {
        {checkpoint, "xh", {-2, 123}, {126}, "coordinate-complete-allocation", "x_mass", 0},
        {checkpoint, "pi0", {-2, 123, -2, 123, 0, 41}, {126, 126, 42}, "base-complete-allocation", "scalar", 2364},
        {checkpoint, "u0", {-2, 124, -2, 123, 0, 41}, {127, 126, 42}, "base-complete-allocation", "u_face", UINT64_MAX},
        {checkpoint,
         "th3d",
         {-2, 123, -2, 123, 0, 41},
         {126, 126, 42},
         "core-complete-allocation",
         "scalar",
         UINT64_MAX},
        {history, "xf", {1, 121}, {121}, "coordinate-physical-domain", "x_face", 480},
        {history, "zf", {1, 41}, {41}, "coordinate-physical-domain", "z_face_flat_reduction", UINT64_MAX},
        {history,
         "pi0",
         {1, 120, 1, 120, 1, 40},
         {120, 120, 40},
         "base-observational-physical-domain",
         "scalar",
         UINT64_MAX},
        {history,
         "u3d",
         {1, 121, 1, 120, 1, 40},
         {121, 120, 40},
         "core-observational-physical-domain",
         "u_face",
         UINT64_MAX},
        {history,
         "w3d",
         {1, 120, 1, 120, 1, 41},
         {120, 120, 41},
         "core-observational-physical-domain",
         "w_face",
         UINT64_MAX},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SnapshotArrayEntry& entry = entry_named(row.snapshot, row.name);
        EXPECT_EQ(entry.bounds, row.bounds);
        EXPECT_EQ(entry.shape, row.shape);
        EXPECT_EQ(entry.rank, row.shape.size());
        EXPECT_EQ(entry.role, row.role);
        EXPECT_EQ(entry.stagger, row.stagger);
        // Offsets are pinned only where the bytes before an array are easy to count, e.g. history
        // xf at 480 = 120 history words of xh × 4.
        if (row.offset != UINT64_MAX) {
            EXPECT_EQ(entry.offset, row.offset);
        }
    }
    // xh spans -2..123, 126 words of 4 bytes, 504 bytes.
    EXPECT_EQ(entry_named(checkpoint, "xh").nbytes, 504u);
    // These fields are not in the fixed history list, so a history snapshot leaves them out even
    // though the state holds them.
    for (const std::string_view absent : {"rth0", "ua", "va", "wa", "ppi", "tha"}) {
        for (const SnapshotArrayEntry& entry : history.arrays)
            EXPECT_NE(entry.name, absent);
    }
}

TEST(EncodeSnapshot, HeaderDescribesThePayloadItCarries) {
    for (const SnapshotKind kind : {SnapshotKind::checkpoint, SnapshotKind::history}) {
        const EncodedSnapshot snapshot = encoded(kind);
        std::uint64_t offset = 0;
        Sha256 payload;
        // The expected fragment assumes compact JSON with no spaces after the colon or commas.
        std::string order = "\"payload_order\":[";
        for (const SnapshotArrayEntry& entry : snapshot.arrays) {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(entry.offset, offset);
            EXPECT_EQ(entry.bytes.size(), entry.nbytes);
            EXPECT_EQ(entry.sha256, sha256_hex(entry.bytes));
            sha256_update(payload, entry.bytes);
            // The first entry has offset 0, which selects the element without a leading comma.
            order += (offset == 0 ? "\"" : ",\"") + entry.name + "\"";
            offset += entry.nbytes;
        }
        EXPECT_EQ(offset, snapshot.payload_nbytes);
        EXPECT_EQ(snapshot.payload_sha256, sha256_digest_hex(sha256_finish(payload)));
        EXPECT_NE(snapshot.header.find(order + "]"), std::string::npos);
        EXPECT_NE(snapshot.header.find("\"payload_nbytes\":" + std::to_string(offset) + ","), std::string::npos);
        EXPECT_EQ(std::memcmp(snapshot.prefix.data(), snapshot_kind_info(kind).magic.data(), 8), 0);
        std::uint64_t header_nbytes = 0;
        // Reads the header length back by raw copy, which matches the little-endian bytes the
        // encoder wrote when the host is little-endian.
        std::memcpy(&header_nbytes, snapshot.prefix.data() + 8, 8);
        EXPECT_EQ(header_nbytes, snapshot.header.size());
        std::uint64_t file_nbytes = 0;
        for (const std::string_view range : snapshot_file_ranges(snapshot))
            file_nbytes += range.size();
        EXPECT_EQ(file_nbytes, snapshot_file_nbytes(snapshot));

        // Encoding the same state twice must yield the same header and payload digest.
        const EncodedSnapshot again = encoded(kind);
        EXPECT_EQ(again.header, snapshot.header);
        EXPECT_EQ(again.payload_sha256, snapshot.payload_sha256);
    }
}

// Fills a field with its own word positions 0, 1, 2, …, so each copied word shows where in the
// allocation it came from.
ScientificField numbered_field(std::string_view name, const FieldBounds& bounds, FieldStagger stagger) {
    std::vector<float> words(word_count(bounds));
    for (std::size_t n = 0; n < words.size(); ++n)
        words[n] = static_cast<float>(n);
    return new_scientific_field(std::move(words), name, FieldFamily::core, stagger, bounds);
}

TEST(FieldSnapshotArray, CutsTheBoxIFastest) {
    const ScientificField field = numbered_field("th3d", {-1, 2, 0, 2, 5, 6}, FieldStagger::scalar);
    const SnapshotArrayEntry entry = field_snapshot_array(field, {0, 1, 1, 2, 6, 6}, "observational-physical-domain");
    // Allocation 4 x 3 x 2: (i, j, k) sits at (i + 1) + 4 * (j + 3 * (k - 5)).
    const float expected[] = {17, 18, 21, 22};
    ASSERT_EQ(entry.bytes.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(entry.bytes.data(), expected, sizeof expected), 0);
    EXPECT_EQ(entry.bounds, (std::vector<std::int32_t>{0, 1, 1, 2, 6, 6}));
    EXPECT_EQ(entry.shape, (std::vector<std::uint64_t>{2, 2, 1}));
    EXPECT_EQ(entry.role, "core-observational-physical-domain");
    EXPECT_EQ(entry.meaning, "current potential-temperature perturbation");
    EXPECT_EQ(entry.units, "K");

    // "qc" is absent from the vocabulary, so meaning and units fall back to defaults; the box
    // equals the allocation, so the entry views the field's own words.
    const ScientificField stranger = numbered_field("qc", {0, 0, 0, 0, 0, 0}, FieldStagger::w_face);
    const SnapshotArrayEntry whole = field_snapshot_array(stranger, stranger.bounds, "complete-allocation");
    EXPECT_EQ(whole.meaning, "unknown scientific field");
    EXPECT_EQ(whole.units, "unknown");
    EXPECT_EQ(whole.stagger, "w_face");
    EXPECT_EQ(whole.bytes.data(), reinterpret_cast<const char*>(stranger.words.data()));  // borrowed, not copied
}

// A cut box's bytes are the entry's own; they stay its view through the moves of a growing
// vector and a move assignment, even at one word, which a string would keep inline.
TEST(FieldSnapshotArray, OwnedBytesStayTheViewThroughMoves) {
    const ScientificField field = numbered_field("th3d", {-1, 2, 0, 2, 5, 6}, FieldStagger::scalar);
    std::vector<SnapshotArrayEntry> entries;
    // Four one-word boxes at (i, 1, 6) for i = -1..2; the growing vector moves earlier entries as
    // it reallocates.
    for (std::int32_t i = -1; i <= 2; ++i)
        entries.push_back(field_snapshot_array(field, {i, i, 1, 1, 6, 6}, "observational-physical-domain"));
    SnapshotArrayEntry assigned;
    // Moving the last entry out and back must carry its heap buffer along, so its view still
    // points at its own owned bytes.
    assigned = std::move(entries.back());
    entries.back() = std::move(assigned);
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const SnapshotArrayEntry& entry = entries[n];
        EXPECT_EQ(entry.bytes.data(), entry.owned_bytes.data());
        const float expected = static_cast<float>(16 + n);  // (i + 1) + 4 * (1 + 3 * 1)
        ASSERT_EQ(entry.bytes.size(), sizeof expected);
        EXPECT_EQ(std::memcmp(entry.bytes.data(), &expected, sizeof expected), 0);
    }
}

TEST(FieldSnapshotArrayDeathTest, StopsOnABoxOutsideTheAllocation) {
    // The allocation is 0..1 on each axis and the requested box reaches i = 2, one past ihi; the
    // fatal path exits with code 101.
    const ScientificField field = numbered_field("th3d", {0, 1, 0, 1, 0, 1}, FieldStagger::scalar);
    EXPECT_EXIT(field_snapshot_array(field, {0, 2, 0, 1, 0, 1}, "complete-allocation"), testing::ExitedWithCode(101),
                "requested bounds are contained in the scientific field");
}

// A coordinate over lower..upper with upper - lower + 1 values, all 1.
ScientificCoordinate coordinate(std::string name, std::int32_t lower, std::int32_t upper) {
    return {std::move(name), "i",   "mass",
            lower,           upper, std::vector<float>(static_cast<std::size_t>(upper - lower + 1), 1.0f)};
}

// Horizontal coordinates start at -2 and vertical ones at 0, the same bounds the history slices
// expect, and the state holds no fields.
ScientificState history_coordinates() {
    ScientificState state;
    for (const auto& [name, upper] :
         {std::pair{"xh", 123}, {"xf", 124}, {"yh", 123}, {"yf", 124}, {"zh", 41}, {"zf", 42}}) {
        state.coordinates.push_back(coordinate(name, upper > 100 ? -2 : 0, upper));
    }
    return state;
}

TEST(EncodeSnapshot, RefusesAStateWithoutItsHistorySlices) {
    struct Case {
        std::string_view what;
        ScientificState state;
        std::string message;
    };
    std::vector<Case> cases;
    // Every coordinate slices cleanly, so encoding stops at the first history field in the fixed
    // list, pi0.
    cases.push_back({"no fields", history_coordinates(), "scientific state is missing history field pi0"});
    ScientificState stranger = history_coordinates();
    // The quote in the name is escaped in the message, showing that the name is quoted.
    stranger.coordinates[2] = coordinate("y\"h", -2, 123);
    cases.push_back({"unknown coordinate", std::move(stranger),
                     "unknown scientific coordinate \"y\\\"h\"; history cannot infer a physical slice"});
    ScientificState late = history_coordinates();
    // Starting at 2 leaves no value for physical index 1.
    late.coordinates[4] = coordinate("zh", 2, 41);
    cases.push_back({"lower bound past 1", std::move(late), "coordinate zh physical lower bound"});
    ScientificState short_axis = history_coordinates();
    // xf over -2..120 holds 123 values, but its slice ends at index 121 - (-2) + 1 = 124, one past
    // them.
    short_axis.coordinates[1] = coordinate("xf", -2, 120);
    cases.push_back(
        {"values end early", std::move(short_axis), "coordinate xf does not contain its physical history slice"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<EncodedSnapshot> snapshot = encode_snapshot(SnapshotKind::history, c.state);
        ASSERT_FALSE(snapshot.has_value());
        EXPECT_EQ(snapshot.error(), c.message);
    }
}

TEST(EncodeSnapshot, RefusesPastEitherCap) {
    // One word past the payload cap.
    ScientificState wide;
    // 16777217 words × 4 = 67108868 bytes, four bytes past 67108864.
    wide.coordinates.push_back(coordinate("xh", 0, 16777216));
    const Result<EncodedSnapshot> payload = encode_snapshot(SnapshotKind::checkpoint, wide);
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error(), "snapshot payload exceeds 67108864 bytes");

    // Names long enough that the header outgrows its cap while the payload stays small.
    ScientificState many;
    // Each name of about 303 characters appears both in its array header and in payload_order, so
    // 800 of them exceed 262144 header bytes while the payload is only 800 words.
    for (int n = 0; n < 800; ++n)
        many.coordinates.push_back(coordinate(std::string(300, 'a') + std::to_string(n), 0, 0));
    const Result<EncodedSnapshot> header = encode_snapshot(SnapshotKind::checkpoint, many);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error(), "snapshot header exceeds 262144 bytes");
}

TEST(SnapshotVocabulary, NamesEveryCoordinateAndDefaultsTheRest) {
    EXPECT_EQ(coordinate_meaning("zf"), "geometric interface height");
    EXPECT_EQ(coordinate_stagger("zf"), "z_face_flat_reduction");
    EXPECT_EQ(coordinate_units("zf"), "m");
    EXPECT_EQ(coordinate_meaning("zz"), "unknown coordinate");
    EXPECT_EQ(coordinate_stagger("zz"), "unknown");
    EXPECT_EQ(coordinate_units("zz"), "unknown");
    EXPECT_EQ(field_meaning("qv0"), "base water-vapor mixing ratio");
    EXPECT_EQ(field_units("rho0"), "kg m-3");
}

}  // namespace
