/*
 * Checks the text pairs against exact values: how finite ranges print, the twelve fixed pairs for
 * a plain product, which extra keys each product and a contract hash add, and how the valid time
 * picks the state classification.
 */
#include "render_driver/image_text_pairs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each plane goes through finite_range and then the printer, so these cases pin both. NaN and
// infinities are skipped, a plane with no finite value gives None, and between equal zeros the
// first one seen becomes both bounds.
TEST(FiniteRanges, SkipNonFiniteValuesAndKeepTheFirstZero) {
    const double nan = NAN, inf = INFINITY;
    const struct {
        std::vector<double> plane;
        std::string_view text;
    } cases[] = {
        {{0.0, 61.5, nan}, "[Some((0.0, 61.5))]"},
        {{nan, inf, 3.0, -inf, -2.0}, "[Some((-2.0, 3.0))]"},
        {{nan, nan}, "[None]"},
        {{}, "[None]"},
        {{-0.0, 0.0}, "[Some((-0.0, -0.0))]"},
        {{0.0, -0.0}, "[Some((0.0, 0.0))]"},
        {{1e16, 2.5e-5}, "[Some((2.5e-5, 1e16))]"},
        {{-1e-7, 65.25}, "[Some((-1e-7, 65.25))]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<FiniteRange> range = finite_range(c.plane);
        // A span over the single optional gives the one-slot list form.
        EXPECT_EQ(finite_ranges_text(std::span(&range, 1)), c.text);
    }
    // Whole numbers print with a trailing .0, and an absent slot prints as None in its own place.
    const std::optional<FiniteRange> three[] = {FiniteRange{-4, 58}, FiniteRange{0, 31.25}, std::nullopt};
    EXPECT_EQ(finite_ranges_text(three), "[Some((-4.0, 58.0)), Some((0.0, 31.25)), None]");
}

std::vector<std::string> keys_of(const std::vector<PngTextPair>& pairs) {
    std::vector<std::string> keys;
    for (const PngTextPair& p : pairs)
        keys.push_back(p.key);
    return keys;
}

TEST(ImageTextPairs, TwelveFixedPairsInOrder) {
    LumvexOptions o;
    // The raw byte in the path checks that Source carries path_display's form rather than the
    // bytes as given.
    o.input = "runs/hist\xff.ctl";
    o.product = "scalar";
    o.fields = {"th"};
    o.nx = 120;
    o.ny = 80;
    o.nz = 40;
    const std::optional<FiniteRange> ranges[] = {FiniteRange{0, 61.5}};
    // Product scalar takes no product pair and valid_seconds is unset, so exactly the twelve fixed
    // pairs come back, with the evolved classification.
    const std::vector<PngTextPair> pairs = image_text_pairs(o, 7, ranges);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Title", "KZ3 scalar"},
        {"Model", "KZ3"},
        {"MathAuthority", "CM1 r21.1-derived mathematics"},
        {"Renderer", "nimbrel-lumvex/v1"},
        {"Source", "runs/hist\xef\xbf\xbd.ctl"},
        {"Fields", "th"},
        {"Record", "7"},
        {"Grid", "120x80x40"},
        {"FiniteRanges", "[Some((0.0, 61.5))]"},
        {"Visualization",
         "bilinear cell-center reconstruction with 2x2 supersampling; visualization-only; source arrays unchanged; "
         "finite samples remain within local source extrema"},
        {"StateClassification", "evolved snapshot; diagnostic fields; no tornado detection"},
        {"Claim",
         "real KZ3 state; no synthetic atmospheric input, vortex insertion, tornado detection, or source-array "
         "mutation; interpolation and colour compositing are visualization-only"},
    };
    // ASSERT stops the test before the loop could index past a shorter result.
    ASSERT_EQ(pairs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(pairs[i].key, want[i].first);
        EXPECT_EQ(pairs[i].value, want[i].second);
    }
}

TEST(ImageTextPairs, ProductsAndFormatsAddTheirPairs) {
    const std::vector<std::string> fixed = {
        "Title",        "Model",         "MathAuthority",       "Renderer", "Source", "Fields", "Record", "Grid",
        "FiniteRanges", "Visualization", "StateClassification", "Claim"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> keys = fixed;
        keys.insert(keys.end(), extra.begin(), extra.end());
        return keys;
    };
    // supercell and reflectivity name no product mapping, so they add only the hash when one is
    // set. The hash key always comes after any product pairs.
    const struct {
        std::string product;
        bool with_contract;
        std::vector<std::string> keys;
    } cases[] = {
        {"storm-fusion", false, with({"FusionMapping"})},
        {"vortex-composite", true, with({"CompositeMapping", "ForecastContractSHA256"})},
        {"supercell", false, fixed},
        {"swath-helicity", true, with({"DiagnosticAuthority", "DiagnosticClaim", "ForecastContractSHA256"})},
        {"updraft-helicity", false, with({"DiagnosticAuthority", "DiagnosticClaim"})},
        {"reflectivity", true, with({"ForecastContractSHA256"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        LumvexOptions o;
        o.product = c.product;
        o.fields = {"dbz", "w", "zvort"};
        if (c.with_contract) o.contract_sha256 = std::string(64, 'c');
        // Empty ranges are enough here, since only keys and the Fields value are compared.
        const std::vector<PngTextPair> pairs = image_text_pairs(o, 0, {});
        EXPECT_EQ(keys_of(pairs), c.keys);
        // Fields sits at index 5 in every case, because product pairs only follow the fixed
        // twelve.
        EXPECT_EQ(pairs[5].value, "dbz,w,zvort");
        if (c.with_contract) {
            EXPECT_EQ(pairs.back().value, std::string(64, 'c'));
        }
    }
}

// Index 10 is StateClassification. Only a present zero of either sign selects the initialization
// text.
TEST(ImageTextPairs, ValidTimeZeroIsTheInitialization) {
    const struct {
        std::optional<double> seconds;
        std::string_view classification;
    } cases[] = {
        {0.0, "initialization; not tornado; not forecast"},
        {-0.0, "initialization; not tornado; not forecast"},
        {600.0, "evolved snapshot; diagnostic fields; no tornado detection"},
        {std::nullopt, "evolved snapshot; diagnostic fields; no tornado detection"},
    };
    for (const auto& c : cases) {
        LumvexOptions o;
        o.valid_seconds = c.seconds;
        EXPECT_EQ(image_text_pairs(o, 0, {})[10].value, c.classification);
    }
}

}  // namespace
