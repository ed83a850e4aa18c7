/*
 * Tests ulp_distance, exponent_form and compare_field_words on hand-built words. It then runs
 * compare_native_capture and the report on the sample capture twice. The first run uses the
 * capture unchanged. The second damages it and checks the result against a separate Python oracle.
 * Finally it checks that the report is written only to a new file.
 */
#include "native_comparison/native_comparison.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "native_comparison/comparison_report.h"
#include "native_comparison/native_capture_fixture.h"
#include "scientific/initialization_directory.h"
#include "sha256/sha256.h"

namespace {

namespace fs = std::filesystem;

// float32 bit patterns used by the cases: the largest finite value, a quiet NaN, +infinity and
// 1.0.
constexpr std::uint32_t f32_max = 0x7f7fffffu;
constexpr std::uint32_t quiet_nan = 0x7fc00000u;
constexpr std::uint32_t plus_inf = 0x7f800000u;
constexpr std::uint32_t one = 0x3f800000u;

// Each case is checked both ways round. Worked example: +0 and -0 have keys 0x80000000 and
// 0x7fffffff, 1 apart. The largest float32 and its negative have keys 0xff7fffff and 0x00800000,
// 4278190079 apart.
TEST(UlpDistance, CountsStepsAlongTheOrderedPatterns) {
    const struct {
        std::uint32_t a, b, distance;
    } cases[] = {
        {one, one, 0},
        {0x00000000u, 0x80000000u, 1},                  // +0 and -0
        {one, one + 1, 1},                              // 1.0 and its successor
        {0x00000001u, 0x80000001u, 3},                  // the smallest subnormals of both signs
        {f32_max, 0x80000000u | f32_max, 4278190079u},  // stays within 32 bits
        {plus_inf, f32_max, 1},
        {0xbf800000u, 0xbf800002u, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(ulp_distance(c.a, c.b), c.distance);
        EXPECT_EQ(ulp_distance(c.b, c.a), c.distance);
    }
}

// Each text is the correctly rounded decimal of the exact double. For 0.125 to one digit, the tie
// between 1.2 and 1.3 goes to the even 1.2, and 0.375 goes to 3.8. For 9.9999999999 to three
// digits, the rounding carries into the exponent as 1.000e1.
TEST(ExponentForm, RoundsTheExactValueToNearestEven) {
    const struct {
        double value;
        int digits;
        std::string_view text;
    } cases[] = {
        {0.0, 17, "0.00000000000000000e0"},
        {0.0, 9, "0.000000000e0"},
        {0x1p-23, 17, "1.19209289550781250e-7"},
        {0x1p-23, 9, "1.192092896e-7"},
        {0.25, 17, "2.50000000000000000e-1"},
        {1.25e-3, 9, "1.250000000e-3"},
        {0.125, 1, "1.2e-1"},  // a tie goes to the even digit
        {0.375, 1, "3.8e-1"},
        {0x1.fffffep+128, 17, "6.80564693277057720e38"},  // twice the largest float32
        {123456.0, 2, "1.23e5"},
        {9.9999999999, 3, "1.000e1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exponent_form(c.value, c.digits), c.text);
    }
    // Infinity has no exponent form, so the report writes it as null.
    EXPECT_EQ(max_abs_json(std::numeric_limits<double>::infinity()), "null");
}

// A two-cell-wide field: i = 0 is halo, i = 1 interior, so each case sets one interior
// pair and one boundary pair.
const FieldBounds tiny_bounds{0, 1, 1, 1, 1, 1};

// The boundary pair goes in word 0 and the interior pair in word 1, because i runs fastest and i =
// 0 comes first.
FieldComparison compare_pairs(std::uint32_t boundary_g, std::uint32_t boundary_h, std::uint32_t interior_g,
                              std::uint32_t interior_h) {
    const ScientificField field =
        new_scientific_field({std::bit_cast<float>(boundary_g), std::bit_cast<float>(interior_g)}, "tha",
                             FieldFamily::core, FieldStagger::scalar, tiny_bounds);
    std::string native(8, '\0');
    set_native_word(native, 0, boundary_h);
    set_native_word(native, 1, interior_h);
    return compare_field_words(field, native, f32_le_sha256(field.words));
}

// The boundary pair is always 1.0 against 1.0, so only the interior and whole-field stats change
// from case to case.
TEST(CompareFieldWords, MeasuresEachRegionApart) {
    const struct {
        std::string_view what;
        std::uint32_t interior_g, interior_h;
        std::string_view all, interior;
    } cases[] = {
        {"identical", one, one,
         R"({"words":2,"exact_bits":2,"max_ulp":0,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})",
         R"({"words":1,"exact_bits":1,"max_ulp":0,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})"},
        {"signs of zero", 0x80000000u, 0x00000000u,
         R"({"words":2,"exact_bits":1,"max_ulp":1,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})",
         R"({"words":1,"exact_bits":0,"max_ulp":1,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})"},
        {"1.0 and its successor", one, one + 1,
         R"({"words":2,"exact_bits":1,"max_ulp":1,"max_abs":1.19209289550781250e-7,"non_finite_mismatches":0})",
         R"({"words":1,"exact_bits":0,"max_ulp":1,"max_abs":1.19209289550781250e-7,"non_finite_mismatches":0})"},
        {"largest finite values of opposite sign", f32_max, 0x80000000u | f32_max,
         R"({"words":2,"exact_bits":1,"max_ulp":4278190079,"max_abs":6.80564693277057720e38,"non_finite_mismatches":0})",
         R"({"words":1,"exact_bits":0,"max_ulp":4278190079,"max_abs":6.80564693277057720e38,"non_finite_mismatches":0})"},
        {"a native NaN", one, quiet_nan,
         R"({"words":2,"exact_bits":1,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})",
         R"({"words":1,"exact_bits":0,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})"},
        {"identical NaNs", quiet_nan, quiet_nan,
         R"({"words":2,"exact_bits":2,"max_ulp":0,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})",
         R"({"words":1,"exact_bits":1,"max_ulp":0,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})"},
        {"two different NaNs", quiet_nan, quiet_nan + 1,
         R"({"words":2,"exact_bits":1,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})",
         R"({"words":1,"exact_bits":0,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})"},
        {"a generated Inf", plus_inf, f32_max,
         R"({"words":2,"exact_bits":1,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})",
         R"({"words":1,"exact_bits":0,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FieldComparison compared = compare_pairs(one, one, c.interior_g, c.interior_h);
        EXPECT_EQ(region_stats_json(compared.all), c.all);
        EXPECT_EQ(region_stats_json(compared.interior), c.interior);
        EXPECT_EQ(
            region_stats_json(compared.boundary),
            R"({"words":1,"exact_bits":1,"max_ulp":0,"max_abs":0.00000000000000000e0,"non_finite_mismatches":0})");
    }
    // A finite mismatch after a non-finite one leaves the region's verdict at its worst.
    const FieldComparison both = compare_pairs(quiet_nan, one, one, one + 5);
    EXPECT_EQ(region_stats_json(both.all),
              R"({"words":2,"exact_bits":0,"max_ulp":4294967295,"max_abs":null,"non_finite_mismatches":1})");
    // The interior holds only the finite mismatch, one + 5 against one, so its max_ulp is 5. The
    // whole field keeps the NaN's worst value.
    EXPECT_EQ(both.interior.max_ulp, 5u);
}

TEST(CompareNativeCapture, FindsAnExactCaptureExactEverywhereWithOneDigestForBothSides) {
    NIMBREL_REQUIRE_PYTHON();
    const Result<std::vector<FieldComparison>> compared =
        compare_native_capture(sealed_state(), sample_capture().capture_dir.string());
    ASSERT_TRUE(compared.has_value()) << compared.error();
    ASSERT_EQ(compared->size(), 19u);
    // These are the expected word counts per stagger: the whole allocation and the interior box.
    // The boundary is the difference, for example 126*126*42 - 120*120*40 = 90792 words for a
    // scalar field.
    const struct {
        FieldStagger stagger;
        std::uint64_t all, interior;
    } regions[] = {
        {FieldStagger::scalar, 126 * 126 * 42, 120 * 120 * 40},
        {FieldStagger::u_face, 127 * 126 * 42, 121 * 120 * 40},
        {FieldStagger::v_face, 126 * 127 * 42, 120 * 121 * 40},
        {FieldStagger::w_face, 126 * 126 * 43, 120 * 120 * 41},
    };
    for (std::size_t n = 0; n < compared->size(); ++n) {
        const FieldComparison& c = (*compared)[n];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.name, sealed_state().fields[n].name);
        // Both digests must equal the hash of the field's file in the initialization directory, so
        // the exact case shares one digest for both sides.
        const std::string file_sha256 = sha256_hex(read_file_bytes(sample_capture().init_dir / (c.name + ".f32le")));
        EXPECT_EQ(c.generated_sha256, file_sha256);
        EXPECT_EQ(c.native_sha256, file_sha256);
        for (const auto& r : regions) {
            if (r.stagger != c.stagger) continue;
            EXPECT_EQ(c.all.words, r.all);
            EXPECT_EQ(c.interior.words, r.interior);
            EXPECT_EQ(c.boundary.words, r.all - r.interior);
        }
        EXPECT_EQ(c.all.exact_bits, c.all.words);
        EXPECT_EQ(c.interior.exact_bits, c.interior.words);
        EXPECT_EQ(c.boundary.exact_bits, c.boundary.words);
    }
}

// Damage in several fields of one capture, its layout reordered with CRLF endings; the
// report must agree byte for byte with an independent reading of the same two folders.
TEST(CompareNativeCapture, AgreesWithAnIndependentOracleOnADamagedCapture) {
    NIMBREL_REQUIRE_PYTHON();
    TempDir temp;
    // The entries link to the sample capture. damage replaces only the files it edits, which
    // leaves the sample intact for other tests.
    const fs::path capture = linked_capture(temp);
    // Reads a field's native file and edits it with the field's bounds at hand for word_index. It
    // then writes the result back as a file of its own.
    const auto damage = [&](std::string_view name, const std::function<void(std::string&, const FieldBounds&)>& edit) {
        const fs::path file = capture / ("post-getset-" + std::string(name) + ".f32le");
        std::string bytes = read_file_bytes(file);
        edit(bytes, sealed_field(name).bounds);
        replace_capture_file(file, bytes);
    };
    // Adds steps to the raw pattern as an unsigned word, so a negative step subtracts.
    const auto bump = [](std::string& bytes, std::size_t n, std::int32_t steps) {
        set_native_word(bytes, n, native_word_at(bytes, n) + static_cast<std::uint32_t>(steps));
    };
    // tha gets an interior NaN, plus a sign flip at (1, 1, 40), which lies on the interior's edge.
    damage("tha", [&](std::string& w, const FieldBounds& b) {
        set_native_word(w, word_index(b, 60, 60, 5), quiet_nan);  // interior NaN
        set_native_word(w, word_index(b, 1, 1, 40), native_word_at(w, word_index(b, 1, 1, 40)) ^ 0x80000000u);
    });
    // Both u3d changes fall in the boundary: k = 0 is below the interior, and (124, 123, 41) is
    // outside the u-face box of 121 x 120 x 40.
    damage("u3d", [&](std::string& w, const FieldBounds& b) {
        bump(w, word_index(b, 5, 7, 0), 3);  // ghost level only
        bump(w, word_index(b, 124, 123, 41), -2);
    });
    damage("th3d", [&](std::string& w, const FieldBounds& b) { bump(w, word_index(b, 30, 40, 20), 1); });
    // qv0 gets the negative of the largest float32 at a halo corner.
    damage("qv0",
           [&](std::string& w, const FieldBounds& b) { set_native_word(w, word_index(b, -2, -2, 0), 0xff7fffffu); });
    // wa gets +infinity at (120, 120, 41), which is inside the w-face box whose k runs to 41.
    damage("wa",
           [&](std::string& w, const FieldBounds& b) { set_native_word(w, word_index(b, 120, 120, 41), plus_inf); });
    // pi0 has every 97th word shifted by n % 7 - 3 steps, so word 0 moves by -3 and word 97 by 3.
    damage("pi0", [&](std::string& w, const FieldBounds&) {
        for (std::size_t n = 0; n < w.size() / 4; n += 97)
            bump(w, n, static_cast<std::int32_t>(n % 7) - 3);
    });
    {
        // The layout keeps its header line, but its rows are written in reverse order with CRLF
        // endings. The reader must therefore not rely on row order or LF line ends.
        const std::string layout = read_file_bytes(capture / "post-getset-layout.tsv");
        const std::size_t header_end = layout.find('\n') + 1;
        std::string reordered = layout.substr(0, header_end);
        std::vector<std::string> rows;
        for (std::size_t at = header_end; at < layout.size();) {
            const std::size_t end = layout.find('\n', at);
            rows.push_back(layout.substr(at, end - at));
            at = end + 1;
        }
        for (std::size_t n = rows.size(); n-- > 0;)
            reordered += rows[n] + "\r\n";
        replace_capture_file(capture / "post-getset-layout.tsv", reordered);
    }

    const Result<std::vector<FieldComparison>> compared = compare_native_capture(sealed_state(), capture.string());
    ASSERT_TRUE(compared.has_value()) << compared.error();
    // The oracle reads the initialization directory and the damaged capture on its own, then
    // writes the report it expects.
    const ProgramRun oracle = run_python({native_comparison_source("native_comparison_oracle.py").string(),
                                          sample_capture().init_dir.string(), capture.string(),
                                          (temp / "oracle.json").string(), (temp / "oracle.lines").string()});
    ASSERT_EQ(oracle.exit_status, 0) << oracle.err;
    const std::string report = comparison_report_text(*compared);
    EXPECT_EQ(report, read_file_bytes(temp / "oracle.json"));
    // The NaN in tha and the infinity in wa make the report-wide max_abs null. Six of the 19
    // fields are damaged, which leaves 13 exact.
    EXPECT_NE(report.find(R"("max_abs": null,)"), std::string::npos);
    EXPECT_NE(report.find(R"("fields_exact": 13,)"), std::string::npos);
}

// An empty list still gives a full report. A second write to the same path fails instead of
// replacing the file.
TEST(ComparisonReport, WritesANewFileAndNeverReplacesOne) {
    TempDir temp;
    const std::vector<FieldComparison> none;
    const Result<std::string> written = write_comparison_report(none, (temp / "comparison.json").string());
    ASSERT_TRUE(written.has_value()) << written.error();
    const std::string text = read_file_bytes(temp / "comparison.json");
    // The returned digest is the hash of the bytes on disk.
    EXPECT_EQ(*written, sha256_hex(text));
    EXPECT_TRUE(text.ends_with("  \"max_ulp\": 0,\n  \"max_abs\": 0.00000000000000000e0,\n  \"fields\": [\n  ]\n}\n"))
        << text;
    const Result<std::string> again = write_comparison_report(none, (temp / "comparison.json").string());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "I/O error: File exists (os error 17)");
}

}  // namespace
