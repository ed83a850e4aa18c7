/*
 * Tests the in-memory initial state against fixed expectations. They cover coordinate values at
 * chosen indices, individual words compared by bit pattern, the corner pattern left by the wind
 * halo fills, and the bubble's range, confinement and mirror symmetry. They also check per-level
 * constancy of the base fields, field order, sizes and separate copies, and that a second run
 * reproduces every word. The tests read one shared state built on first use.
 */
#include "scientific/scientific_state.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// A function-local static is built once on the first call and shared by every test; the last test
// builds a second state to compare against it.
const ScientificState& sealed_state() {
    static const ScientificState state = initialize_scientific_state();
    return state;
}

// Addresses a word by native (i, j, k) through the field's own bounds; an unknown field throws,
// and an index past the words makes at() throw.
float word_at(std::string_view field, std::int32_t i, std::int32_t j, std::int32_t k) {
    const ScientificField* f = find_field(sealed_state(), field);
    if (f == nullptr) throw std::runtime_error("no field " + std::string(field));
    return f->words.at(word_index(f->bounds, i, j, k));
}

// memcmp compares bit patterns, so 0.0f and -0.0f count as different even though == treats them as
// equal.
bool same_words(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ScientificState, CoordinatesSpanTheCentredGridWithHalos) {
    const struct {
        std::string_view name;
        std::int32_t index;
        float value;
    } cases[] = {
        {"xh", -2, -62500.0f}, {"xh", 1, -59500.0f},  {"xh", 120, 59500.0f}, {"xh", 123, 62500.0f},
        {"xf", -2, -63000.0f}, {"xf", 1, -60000.0f},  {"xf", 121, 60000.0f}, {"xf", 124, 63000.0f},
        {"yh", 1, -59500.0f},  {"yf", 121, 60000.0f}, {"zh", 0, -250.0f},    {"zh", 1, 250.0f},
        {"zh", 40, 19750.0f},  {"zh", 41, 20250.0f},  {"zf", 0, -500.0f},    {"zf", 1, 0.0f},
        {"zf", 41, 20000.0f},  {"zf", 42, 20500.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.index) + ")");
        const ScientificCoordinate* coordinate = find_coordinate(sealed_state(), c.name);
        ASSERT_NE(coordinate, nullptr);
        // Subtracting lower maps a native index to its vector position, so xh(-2) is values[0].
        EXPECT_EQ(coordinate->values.at(c.index - coordinate->lower), c.value);
    }
}

// Halo corners, ghost levels, winds aloft and the bubble's support: the words that the
// order of the fill steps decides.
TEST(ScientificState, StructuralWordsMatchTheModelsFillOrder) {
    const struct {
        std::string_view field;
        std::int32_t i, j, k;
        float value;
    } cases[] = {
        {"u3d", -2, -2, 5, 0.0f},      {"u3d", 124, 123, 20, 0.0f},  {"u3d", 123, 122, 1, 0.0f},
        {"u3d", -2, 0, 5, -4.0f},      {"u3d", -2, 121, 20, 18.5f},  {"u3d", 124, 60, 40, 18.5f},
        {"u3d", 60, 123, 13, 18.5f},   {"u3d", 60, -2, 12, 17.0f},   {"u3d", -2, 0, 0, 0.0f},
        {"u3d", 124, 0, 41, 0.0f},     {"u3d", -1, -1, 41, 0.0f},    {"u3d", -2, 121, 0, -12.5f},
        {"u3d", 123, 121, 41, -12.5f}, {"u3d", 60, 60, 41, 18.5f},   {"v3d", 60, 60, 5, 4.0f},
        {"v3d", -2, -2, 10, 0.0f},     {"v3d", 123, 124, 10, 0.0f},  {"v3d", 123, 60, 10, 4.0f},
        {"v3d", 60, 124, 10, 4.0f},    {"v3d", 0, -2, 0, 0.0f},      {"v3d", 0, 124, 41, 0.0f},
        {"v3d", 121, -2, 0, -3.0f},    {"v3d", 121, 124, 41, -3.0f}, {"v3d", 60, 60, 41, 4.0f},
        {"th3d", 50, 60, 3, 0.0f},     {"th3d", 71, 61, 3, 0.0f},    {"th3d", 60, 50, 3, 0.0f},
        {"th3d", 60, 60, 7, 0.0f},     {"th3d", 0, 60, 3, 0.0f},     {"th3d", 60, 121, 3, 0.0f},
        {"th3d", 60, 60, 0, 0.0f},     {"th3d", 60, 60, 41, 0.0f},   {"qv0", 60, 60, 1, 0.014f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "(" + std::to_string(c.i) + ", " + std::to_string(c.j) + ", " +
                     std::to_string(c.k) + ")");
        // Bit patterns rather than float equality, so a -0.0f where 0.0f is expected fails. The k
        // = 5 and k = 12 u cases follow the linear shear: 8.5 - 12.5 = -4 and 29.5 - 12.5 = 17.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(word_at(c.field, c.i, c.j, c.k)), std::bit_cast<std::uint32_t>(c.value));
    }
}

TEST(ScientificState, LiveWindWordsHoldTheirLevelValueOutsideTheCorners) {
    const ScientificField& u = *find_field(sealed_state(), "u0");
    const ScientificField& v = *find_field(sealed_state(), "v0");
    // Corner words lie outside both sweep ranges of the halo fills, which never write them, so on
    // physical levels they keep their initial zero.
    const auto is_u_corner = [](std::int32_t i, std::int32_t j) { return (i < 0 || i > 122) && (j < 0 || j > 121); };
    const auto is_v_corner = [](std::int32_t i, std::int32_t j) { return (i < 0 || i > 121) && (j < 0 || j > 122); };
    // Ghost levels 0 and 41 are skipped, and each level's value is read at (1, 1, k). From k = 13,
    // where zh is 6250, u is 31 - 12.5 = 18.5; from k = 5, where zh is 2250, v is 7 - 3 = 4.
    for (std::int32_t k = 1; k <= 40; ++k) {
        const float u_level = u.words[word_index(u.bounds, 1, 1, k)];
        const float v_level = v.words[word_index(v.bounds, 1, 1, k)];
        EXPECT_TRUE(k < 13 || u_level == 18.5f) << k;
        EXPECT_TRUE(k < 5 || v_level == 4.0f) << k;
        // One loop covers both allocations; the guards drop j = 124 for u and i = 124 for v, which
        // lie outside their bounds.
        for (std::int32_t j = -2; j <= 124; ++j) {
            for (std::int32_t i = -2; i <= 124; ++i) {
                if (j <= 123) {
                    ASSERT_EQ(u.words[word_index(u.bounds, i, j, k)], is_u_corner(i, j) ? 0.0f : u_level);
                }
                if (i <= 123) {
                    ASSERT_EQ(v.words[word_index(v.bounds, i, j, k)], is_v_corner(i, j) ? 0.0f : v_level);
                }
            }
        }
    }
}

TEST(ScientificState, BubbleIsSymmetricBoundedAndConfined) {
    const ScientificField& b = *find_field(sealed_state(), "th3d");
    const std::vector<float>& xh = find_coordinate(sealed_state(), "xh")->values;
    std::size_t warm_words = 0;
    for (std::int32_t k = 0; k <= 41; ++k) {
        for (std::int32_t j = -2; j <= 123; ++j) {
            for (std::int32_t i = -2; i <= 123; ++i) {
                const float w = b.words[word_index(b.bounds, i, j, k)];
                ASSERT_LE(w, 1.0f);
                ASSERT_GE(w, 0.0f);
                if (w == 0.0f) continue;
                ++warm_words;
                // Warm words appear only in the physical interior and on levels 1..6; level 7, at
                // zh 3250, is more than 1400 m above the bubble's 1400 m centre height.
                ASSERT_TRUE(i >= 1 && i <= 120 && j >= 1 && j <= 120 && k >= 1 && k <= 6);
                // xh is indexed with native index + 2 because its lower bound is -2; the same
                // array serves j because yh is built by the same function.
                ASSERT_LT(std::fabs(xh[i + 2]), 10000.0f);
                ASSERT_LT(std::fabs(xh[j + 2]), 10000.0f);
                // Mirror images about the centre: xh(121 - i) is -xh(i), e.g. xh(60) = -500 and
                // xh(61) = 500, so the squared distances match.
                ASSERT_EQ(w, b.words[word_index(b.bounds, 121 - i, j, k)]);
                ASSERT_EQ(w, b.words[word_index(b.bounds, i, 121 - j, k)]);
            }
        }
    }
    EXPECT_GT(warm_words, 0u);
}

TEST(ScientificState, BaseFieldsAreLevelProfilesWithExtrapolatedGhosts) {
    const std::int32_t level_words = 126 * 126;
    for (std::string_view name : {"pi0", "prs0", "rho0", "thv0", "th0", "rth0", "qv0"}) {
        SCOPED_TRACE(name);
        const ScientificField& f = *find_field(sealed_state(), name);
        // 666792 = 126 * 126 * 42 words, with one bit pattern per level.
        ASSERT_EQ(f.words.size(), 666792u);
        for (std::int32_t k = 0; k <= 41; ++k) {
            const float first = f.words[static_cast<std::size_t>(k) * level_words];
            for (std::int32_t n = 1; n < level_words; ++n) {
                ASSERT_EQ(std::bit_cast<std::uint32_t>(f.words[k * level_words + n]),
                          std::bit_cast<std::uint32_t>(first));
            }
        }
    }
    for (std::int32_t k = 1; k <= 40; ++k)
        ASSERT_LE(word_at("qv0", 0, 0, k), 0.014f) << k;
    // Ghost levels are extrapolated rather than copied, so they differ from their neighbours.
    EXPECT_NE(word_at("th0", 0, 0, 0), word_at("th0", 0, 0, 1));
    EXPECT_NE(word_at("th0", 0, 0, 41), word_at("th0", 0, 0, 40));
    // rth0 must be exactly the binary32 reciprocal of th0, ghost level included.
    EXPECT_EQ(word_at("rth0", 0, 0, 41), 1.0f / word_at("th0", 0, 0, 41));
}

// The surface virtual potential temperature the hydrostatic integration starts from is a
// constant; it must be the binary32 evaluation of saturated air at 300 K and 1000 hPa.
TEST(ScientificState, SurfaceVirtualThetaConstantIsSaturatedAirAt1000HPa) {
    volatile float theta = 300.0f;  // volatile: the compiler must not fold what libm decides
    const float t = theta * 1.0f;
    // Each operation rounds to binary32 in the grouping written, and expf comes from the C
    // library, so the pinned pattern also checks that function's rounding.
    const float es = ::expf(((t - 273.15f) * 17.67f) / (t - 29.65f)) * 611.2f;
    const float qs = (es * 0.62197185f) / (100000.0f - es);
    const float thv = theta * (1.0f + qs * 1.6077898f) / (1.0f + qs);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(thv), 0x43980808u);
}

TEST(ScientificState, FieldsAreCompleteSeparateCopiesInCarrierOrder) {
    const ScientificState& s = sealed_state();
    const char* const names[] = {"pi0", "prs0", "rho0", "thv0", "th0", "rth0", "qv0",  "u0",  "v0",  "ua",
                                 "u3d", "va",   "v3d",  "wa",   "w3d", "ppi",  "pp3d", "tha", "th3d"};
    ASSERT_EQ(s.fields.size(), std::size(names));
    std::uint64_t nbytes = 0;
    for (const ScientificCoordinate& c : s.coordinates)
        nbytes += 4 * c.values.size();
    for (std::size_t n = 0; n < s.fields.size(); ++n) {
        EXPECT_EQ(s.fields[n].name, names[n]);
        EXPECT_EQ(s.fields[n].native_file_name, "post-getset-" + std::string(names[n]) + ".f32le");
        EXPECT_EQ(s.fields[n].words.size(), word_count(s.fields[n].bounds));
        nbytes += 4 * s.fields[n].words.size();
    }
    // The coordinates hold 591 words. Eleven scalar fields of 666792 words, six u- or v-face
    // fields of 672084 and two w-face fields of 682668 add 12732552, so (591 + 12732552) * 4 =
    // 50932572 bytes.
    EXPECT_EQ(nbytes, 50932572u);
    const auto words = [&](std::string_view name) -> const std::vector<float>& { return find_field(s, name)->words; };
    EXPECT_TRUE(same_words(words("u0"), words("ua")) && same_words(words("u0"), words("u3d")));
    EXPECT_TRUE(same_words(words("v0"), words("va")) && same_words(words("v0"), words("v3d")));
    EXPECT_TRUE(same_words(words("tha"), words("th3d")));
    // Equal words but distinct buffers: moving into u3d did not share storage with u0.
    EXPECT_NE(words("u0").data(), words("u3d").data());
    for (std::string_view zero : {"wa", "w3d", "ppi", "pp3d"}) {
        for (const float w : words(zero))
            ASSERT_EQ(std::bit_cast<std::uint32_t>(w), 0u) << zero;
    }
}

TEST(ScientificState, TwoRunsInOneProcessAgreeWordForWord) {
    // A rerun in the same process must match word for word, so no state carries over between
    // calls.
    const ScientificState again = initialize_scientific_state();
    ASSERT_EQ(again.fields.size(), sealed_state().fields.size());
    for (std::size_t n = 0; n < again.fields.size(); ++n) {
        EXPECT_TRUE(same_words(again.fields[n].words, sealed_state().fields[n].words)) << again.fields[n].name;
    }
    for (std::size_t n = 0; n < again.coordinates.size(); ++n) {
        EXPECT_TRUE(same_words(again.coordinates[n].values, sealed_state().coordinates[n].values));
    }
}

}  // namespace
