/*
 * Tests reconstruct_reduced_history through a frame held as plain values, so each test can alter
 * one carrier and rebuild. The refusal table fixes both the order in which the rebuild checks its
 * rules and the exact wording of each message. Further tests cover how the total Exner pressure is
 * printed, the specs and words of the two rebuilt carriers (prs first, then zf), and the int32
 * limit of one_based_bounds. The last test checks every prs word against the system C library's
 * powf, run through python3.
 */
#include "reduced_history/reduced_history.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/messages.h"
#include "test_support/test_support.h"

namespace {

// Reinterprets a float as the binary32 word a carrier stores, so NaN, infinities and signed zeros
// keep their exact bit pattern.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// A reduced frame held as values: specs and words can be changed one by one.
struct ReducedFrame {
    std::string profile{reduced_history_profile_id};
    std::vector<ArraySpec> specs;
    std::vector<ArrayValues> arrays;

    // Any carrier of that name is removed first, so a spec and its words are appended as a pair at
    // the end of specs and arrays; a carrier set again therefore moves to the last index. Every
    // spec gets meaning "m", units "1", stagger "mass" and no bounds; only the name and shape
    // vary.
    void set(std::string name, std::vector<std::uint64_t> shape, std::vector<float> words) {
        remove(name);
        specs.push_back(ArraySpec{name, "m", "1", "mass", {}, std::move(shape)});
        ArrayValues values{std::move(name), {}};
        for (const float w : words)
            values.words.push_back(bits(w));
        arrays.push_back(std::move(values));
    }
    void remove(const std::string& name) {
        // Both vectors are pruned so a name never keeps a spec without its words, or the reverse.
        std::erase_if(specs, [&](const ArraySpec& s) { return s.name == name; });
        std::erase_if(arrays, [&](const ArrayValues& a) { return a.name == name; });
    }
    Result<std::vector<ReconstructedCarrier>> rebuild() const {
        // The views are built from the arrays at call time, so a rebuild sees every change made to
        // the frame before it.
        const std::vector<ArrayCarrier> views = array_views(arrays);
        return reconstruct_reduced_history(profile, specs, views);
    }
};

// nz levels of a 1 x 1 column: pp3d 0, pi0 1 (so prs is p00), zf 0, 100, 200, ...
ReducedFrame column_frame(std::uint64_t nz) {
    ReducedFrame f;
    f.set("pp3d", {nz, 1, 1}, std::vector<float>(nz, 0.0f));
    f.set("base.pi0", {nz}, std::vector<float>(nz, 1.0f));
    std::vector<float> heights;
    // The loop runs to nz inclusive, giving one height per w face: nz + 1 entries, for nz 2 the
    // heights 0, 100, 200.
    for (std::uint64_t k = 0; k <= nz; ++k)
        heights.push_back(100.0f * static_cast<float>(k));
    f.set("metrics.zf_profile", {nz + 1}, heights);
    // th3d is set last; RefusesTheFirstRuleBroken removes it, so arrays 0, 1 and 2 are pp3d,
    // base.pi0 and metrics.zf_profile.
    f.set("th3d", {nz, 1, 1}, std::vector<float>(nz, 300.0f));
    return f;
}

// One row per broken rule: a label for the trace, a change applied to a fresh 2-level frame, and
// the exact message expected.
struct Refusal {
    std::string_view what;
    // The table's captureless lambdas convert to this plain function pointer.
    void (*change)(ReducedFrame&);
    std::string message;  // after "I/O error: "
};

// Shared tail of the pp3d rank message, appended to the text that prints the offending shape.
const std::string pp3d_shape_text = "; the reconstruction requires a [z,y,x] mass carrier";

// In the order the rebuild checks them; each change breaks one rule of a valid 2-level frame.
const Refusal refusals[] = {
    {"another profile", [](ReducedFrame& f) { f.profile = "kz3.forecast-checkpoint/v1"; },
     "forecast profile \"kz3.forecast-checkpoint/v1\" is not "
     "\"kz3.cartesian-history-reconstructible-omitted/v1\"; reconstructing [\"prs\", \"zf\"] for it would return "
     "recomputed words beside the carriers the artifact already holds"},
    {"no pp3d", [](ReducedFrame& f) { f.remove("pp3d"); },
     "reduced history frame declares no pp3d carrier; the prs expression reads it at full extent, so nothing in the "
     "frame can rebuild prs"},
    {"pp3d of rank 2", [](ReducedFrame& f) { f.set("pp3d", {2, 1}, {0, 0}); },
     "reduced history carrier pp3d has shape [2, 1]" + pp3d_shape_text},
    {"mass words overflow",
     [](ReducedFrame& f) { f.specs[0].shape = {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1}; },
     "reduced history mass word count overflows"},
    {"nz + 1 overflows", [](ReducedFrame& f) { f.specs[0].shape = {std::numeric_limits<std::uint64_t>::max(), 1, 1}; },
     "reduced history face word count overflows"},
    {"pp3d declared, not carried", [](ReducedFrame& f) { std::erase_if(f.arrays, [](auto& a) { return a.name == "pp3d"; }); },
     "reduced history payload lacks pp3d"},
    {"pp3d word count", [](ReducedFrame& f) { f.arrays[0].words.push_back(0); },
     "reduced history pp3d holds 3 words against a declared [2,1,1]"},
    {"no base.pi0", [](ReducedFrame& f) { f.remove("base.pi0"); },
     "reduced history frame declares no base.pi0 carrier; without it [\"prs\", \"zf\"] cannot be rebuilt and every "
     "word of the reconstruction would be invented"},
    {"base.pi0 as [nz, 1]", [](ReducedFrame& f) { f.set("base.pi0", {2, 1}, {1, 1}); },
     "reduced history carrier base.pi0 has shape [2, 1]; the reconstruction reads one vertical column and a "
     "higher-rank carrier would be sampled at an arbitrary horizontal point"},
    {"base.pi0 of 3 levels", [](ReducedFrame& f) { f.set("base.pi0", {3}, {1, 1, 1}); },
     "reduced history carrier base.pi0 has 3 levels; the frame's pp3d extent requires 2, and a mismatched column "
     "would misplace every level of the rebuilt carrier"},
    {"base.pi0 declared, not carried",
     [](ReducedFrame& f) { std::erase_if(f.arrays, [](auto& a) { return a.name == "base.pi0"; }); },
     "reduced history payload lacks base.pi0"},
    {"base.pi0 word count", [](ReducedFrame& f) { f.arrays[1].words.pop_back(); },
     "reduced history carrier base.pi0 holds 1 words against a declared 2 levels"},
    {"no metrics.zf_profile", [](ReducedFrame& f) { f.remove("metrics.zf_profile"); },
     "reduced history frame declares no metrics.zf_profile carrier; without it [\"prs\", \"zf\"] cannot be rebuilt "
     "and every word of the reconstruction would be invented"},
    {"zf profile of nz levels", [](ReducedFrame& f) { f.set("metrics.zf_profile", {2}, {0, 100}); },
     "reduced history carrier metrics.zf_profile has 2 levels; the frame's pp3d extent requires 3, and a mismatched "
     "column would misplace every level of the rebuilt carrier"},
    {"t = 0 at level 0", [](ReducedFrame& f) { f.arrays[0].words[0] = bits(-1.0f); },
     "reduced history total Exner pressure pi0+pp3d is 0 at level 0; raising it to cpdrd would publish a NaN or a "
     "negative pressure as rebuilt model output"},
    {"bad t before a bad zf",
     [](ReducedFrame& f) {
         // With pi0 1 this makes the level-1 total -0.5, while face 0 of zf becomes infinite; the
         // pressure message wins, so every prs level is checked before any zf height.
         f.arrays[0].words[1] = bits(-1.5f);
         f.arrays[2].words[0] = bits(INFINITY);
     },
     "reduced history total Exner pressure pi0+pp3d is -0.5 at level 1; raising it to cpdrd would publish a NaN or a "
     "negative pressure as rebuilt model output"},
    {"an infinite zf height after prs completed", [](ReducedFrame& f) { f.arrays[2].words[2] = bits(INFINITY); },
     "reduced history zf profile carries a non-finite height; broadcasting it would publish a non-finite grid height "
     "at every column"},
};

// Each row gets its own fresh frame, so exactly one rule is broken at a time. Both message and
// order are compared exactly, so rewording an error or reordering checks fails here.
TEST(ReconstructReducedHistory, RefusesTheFirstRuleBroken) {
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        ReducedFrame f = column_frame(2);
        f.remove("th3d");  // pp3d, base.pi0, metrics.zf_profile: the indexes the changes use
        // The two overflow rows change only specs[0].shape and leave pp3d's two words in place, so
        // the word-count products are checked before the payload. In the first row 2^32 * 2^32 * 1
        // exceeds 2^64; in the second, uint64 max plus one face wraps to 0.
        r.change(f);
        const Result<std::vector<ReconstructedCarrier>> rebuilt = f.rebuild();
        ASSERT_FALSE(rebuilt.has_value());
        EXPECT_EQ(rebuilt.error(), "I/O error: " + r.message);
    }
}

// Every total here is zero, negative or not finite, and each is refused. The message prints the
// binary32 sum as it is: 0 + -0 gives "0" but -0 + -0 gives "-0", NaN and the infinities are
// spelled out, and 1e-30 + -2e-30 is written in fixed notation rather than with an exponent.
TEST(ReconstructReducedHistory, ShowsTheTotalExnerPressureAsItIs) {
    const struct {
        float pi0, pp3d;
        std::string_view shown;
    } cases[] = {{1.0f, -1.0f, "0"},   {-1.0f, 1.0f, "0"},         {0.0f, -0.0f, "0"}, {-0.0f, -0.0f, "-0"},
                 {0.5f, -0.75f, "-0.25"}, {1.0f, NAN, "NaN"}, {1.0f, INFINITY, "inf"}, {1.0f, -INFINITY, "-inf"},
                 {1e-30f, -2e-30f, "-0.000000000000000000000000000001"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ReducedFrame f = column_frame(1);
        // Setting base.pi0 and pp3d again moves them behind metrics.zf_profile and th3d, which the
        // rebuild finds by name, so the order does not matter.
        f.set("base.pi0", {1}, {c.pi0});
        f.set("pp3d", {1, 1, 1}, {c.pp3d});
        const Result<std::vector<ReconstructedCarrier>> rebuilt = f.rebuild();
        ASSERT_FALSE(rebuilt.has_value());
        EXPECT_EQ(rebuilt.error(), "I/O error: reduced history total Exner pressure pi0+pp3d is " +
                                       std::string(c.shown) +
                                       " at level 0; raising it to cpdrd would publish a NaN or a negative pressure "
                                       "as rebuilt model output");
    }
}

// The shape is [z, y, x] = [2, 2, 3], 12 words. Level 0 totals 0 + 1 = 1 everywhere. On level 1,
// pi0 0.9 plus 0.1 gives 1 for five words, and 0.9 + 0.001 for the last.
TEST(ReconstructReducedHistory, RebuildsBothCarriersWithTheirDeclarations) {
    ReducedFrame f;
    // 2 levels of a 3 x 2 plane; 0.9 + 0.1 rounds to exactly 1.0 in binary32.
    f.set("pp3d", {2, 2, 3}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.001f});
    f.set("base.pi0", {2}, {1.0f, 0.9f});
    f.set("metrics.zf_profile", {3}, {0.0f, 250.5f, 600.0f});
    const Result<std::vector<ReconstructedCarrier>> rebuilt = f.rebuild();
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
    ASSERT_EQ(rebuilt->size(), 2u);
    const ReconstructedCarrier& prs = (*rebuilt)[0];
    const ReconstructedCarrier& zf = (*rebuilt)[1];
    // Bounds are one-based pairs per dimension in the shape's order: levels 1..2, y 1..2, x 1..3.
    // zf has one more level (1..3) and the stagger "w".
    const ArraySpec prs_spec{"prs", "current air pressure", "Pa", "mass", {1, 2, 1, 2, 1, 3}, {2, 2, 3}};
    const ArraySpec zf_spec{"zf", "model w-face height above mean sea level", "m", "w", {1, 3, 1, 2, 1, 3}, {3, 2, 3}};
    // The declarations are compared field by field, so a failure names the field that differs.
    for (const auto& [carrier, spec] : {std::pair{&prs, &prs_spec}, std::pair{&zf, &zf_spec}}) {
        EXPECT_EQ(carrier->spec.name, spec->name);
        EXPECT_EQ(carrier->spec.meaning, spec->meaning);
        EXPECT_EQ(carrier->spec.units, spec->units);
        EXPECT_EQ(carrier->spec.stagger, spec->stagger);
        EXPECT_EQ(carrier->spec.bounds, spec->bounds);
        EXPECT_EQ(carrier->spec.shape, spec->shape);
    }
    // Only the provenance prefix is pinned; the rest of the text is free.
    EXPECT_TRUE(prs.provenance.starts_with("CM1 r21.1 solve2.F:1588 prs = p00*((pi0+pp3d)**cpdrd) in binary32"));
    EXPECT_TRUE(zf.provenance.starts_with("zf[k][j][i] = metrics.zf_profile[k]"));
    // 100000.0 (47c35000) wherever pi0 + pp3d is 1; pi0 0.9 with pp3d 0.001 is not.
    std::vector<std::string> prs_words;
    for (const std::uint32_t w : prs.values)
        prs_words.push_back(f32_bits_text(w));
    std::vector<std::string> expected(11, "47c35000");
    expected.push_back(prs_words.back());
    EXPECT_EQ(prs_words, expected);
    EXPECT_NE(prs_words.back(), "47c35000");
    // A one-level column pins the exact word for pi0 0.95 with pp3d 0.001.
    ReducedFrame single = column_frame(1);
    single.set("base.pi0", {1}, {0.95f});
    single.set("pp3d", {1, 1, 1}, {0.001f});
    EXPECT_EQ(single.rebuild().value()[0].values[0], 0x47A3C9A6u);
    std::vector<float> heights;
    for (const std::uint32_t w : zf.values)
        heights.push_back(std::bit_cast<float>(w));
    // Each face height is broadcast over the 2 x 3 plane, six copies per level in level-major
    // order.
    EXPECT_EQ(heights, (std::vector<float>{0, 0, 0, 0, 0, 0, 250.5f, 250.5f, 250.5f, 250.5f, 250.5f, 250.5f, 600, 600,
                                           600, 600, 600, 600}));
}

TEST(ReconstructReducedHistory, OneBasedBoundsStopAtTheLargestCm1Bound) {
    // Each extent e becomes the pair 1, e; 2147483647 is the int32 maximum and still fits.
    EXPECT_EQ(one_based_bounds({2147483647, 1, 7}).value(), (std::vector<std::int32_t>{1, 2147483647, 1, 1, 1, 7}));
    // 2147483648 is one past the int32 maximum, and a single unfit extent fails the whole call.
    const Result<std::vector<std::int32_t>> too_far = one_based_bounds({3, 2147483648, 1});
    ASSERT_FALSE(too_far.has_value());
    EXPECT_EQ(too_far.error(), "I/O error: reconstructed carrier extent does not fit a CM1 one-based bound");
}

// The system C library's powf, called by python3 through ctypes, is the oracle of every
// word (numpy's power is not the C library's and differs in the last bit).
TEST(ReconstructReducedHistory, PrsWordsAreTheSystemPowfOfEveryPoint) {
    NIMBREL_REQUIRE_PYTHON();
    // 5 x 7 x 11 gives 385 points.
    constexpr std::uint64_t nz = 5, ny = 7, nx = 11;
    std::vector<float> pp3d, pi0;
    for (std::uint64_t k = 0; k < nz; ++k)
        pi0.push_back(1.0f - 0.07f * static_cast<float>(k));
    for (std::uint64_t n = 0; n < nz * ny * nx; ++n)
        pp3d.push_back(static_cast<float>(static_cast<int>(n % 251) - 125) * 1.37e-4f);
    ReducedFrame f = column_frame(nz);
    f.set("pp3d", {nz, ny, nx}, pp3d);
    f.set("base.pi0", {nz}, pi0);
    const Result<std::vector<ReconstructedCarrier>> rebuilt = f.rebuild();
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();

    std::ostringstream input;
    for (std::uint64_t n = 0; n < pp3d.size(); ++n)
        input << f32_bits_text(bits(pp3d[n])) << ' ' << f32_bits_text(bits(pi0[n / (ny * nx)])) << '\n';
    // The script adds pp3d and pi0 in binary32, raises the sum with libm powf to the exponent
    // given as a word, and scales by 100000. It rounds to binary32 again and prints each word as
    // big-endian hex, one line per point.
    const std::string script = R"(
import ctypes, ctypes.util, struct, sys
libm = ctypes.CDLL(ctypes.util.find_library("m"))
libm.powf.restype = ctypes.c_float
libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]
f32 = lambda h: struct.unpack("<f", bytes.fromhex(h)[::-1])[0]
to32 = lambda x: struct.unpack("<f", struct.pack("<f", x))[0]
cpdrd = f32("40603c81")
for line in sys.stdin:
    p, pi0 = (f32(w) for w in line.split())
    t = to32(p + pi0)
    print(struct.pack(">f", to32(100000.0 * libm.powf(t, cpdrd))).hex())
)";
    const ProgramRun run = run_python({"-c", script}, input.str());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string ours;
    for (const std::uint32_t w : (*rebuilt)[0].values)
        ours += f32_bits_text(w) + "\n";
    // The whole text is compared in point order, so a last-bit difference at any single point
    // fails.
    EXPECT_EQ(ours, run.out);
}

}  // namespace
