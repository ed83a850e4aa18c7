/*
 * Renders field comparisons as the comparison.json text and writes that text to a new file.
 * comparison_report_text first folds every FieldComparison into report-wide counts. It then writes
 * each field's identity, its two digests and its all, interior and boundary RegionStats through
 * region_stats_json, which formats max_abs through max_abs_json and exponent_form.
 * write_comparison_report renders the text once, writes it, and returns the SHA-256 of those same
 * bytes.
 */
#include "native_comparison/comparison_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/new_file.h"
#include "scientific/initialization_directory.h"
#include "sha256/sha256.h"

namespace {

// Wraps the text in double quotes as it stands, with no escaping.
std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds one object member, `"key": value`. The value must already be JSON text, such as quote()
// output or a number.
std::string member(std::string_view key, std::string_view value) { return quote(key) + ": " + std::string(value); }

}  // namespace

std::string exponent_form(double value, int digits) {
    // printf rounds the exact binary value correctly; only its exponent spelling
    // (sign always, at least two digits) differs from the form wanted here.
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", digits, value);
    const std::string_view printed = text;
    // Worked example: for 1.25e-3 with 9 digits, printf gives 1.250000000e-03. The mantissa and
    // the "e" are kept, the "-" is copied, the sign character is dropped and the leading zero is
    // stripped, giving 1.250000000e-3.
    const std::size_t e = printed.find('e');
    std::string out(printed.substr(0, e + 1));
    std::string_view exponent = printed.substr(e + 1);
    if (exponent.front() == '-') out.push_back('-');
    exponent.remove_prefix(1);
    // The loop keeps the last digit, so a zero exponent "+00" becomes "0".
    while (exponent.size() > 1 && exponent.front() == '0')
        exponent.remove_prefix(1);
    out.append(exponent);
    return out;
}

// count_mismatch records infinity for any non-finite mismatch. JSON has no number for it, so it is
// written as null.
std::string max_abs_json(double value) { return std::isinf(value) ? "null" : exponent_form(value, 17); }

std::string region_stats_json(const RegionStats& s) {
    return "{\"words\":" + std::to_string(s.words) + ",\"exact_bits\":" + std::to_string(s.exact_bits) +
           ",\"max_ulp\":" + std::to_string(s.max_ulp) + ",\"max_abs\":" + max_abs_json(s.max_abs) +
           ",\"non_finite_mismatches\":" + std::to_string(s.non_finite_mismatches) + "}";
}

std::string shape_ijk_text(const FieldBounds& b) {
    return "[" + std::to_string(extent_i(b)) + ", " + std::to_string(extent_j(b)) + ", " + std::to_string(extent_k(b)) +
           "]";
}

std::string comparison_report_text(std::span<const FieldComparison> comparisons) {
    std::size_t fields_exact = 0;
    std::uint32_t max_ulp = 0;
    double max_abs = 0.0;
    // A field counts as exact by is_bit_exact. The report-wide max_ulp and max_abs are the largest
    // values over every field's whole-allocation stats, so one non-finite mismatch in any field
    // makes the report's max_abs null.
    for (const FieldComparison& c : comparisons) {
        if (is_bit_exact(c)) ++fields_exact;
        max_ulp = std::max(max_ulp, c.all.max_ulp);
        if (c.all.max_abs > max_abs) max_abs = c.all.max_abs;  // a NaN never wins
    }
    // The line layout and key order are fixed. The tests compare this text byte for byte with a
    // separately written report.
    std::string t = "{\n";
    t += "  " + member("schema", quote("nimbrel-cm1.native-scientific-comparison/v1")) + ",\n";
    t += "  " + member("claim_limit", quote(scientific_claim_limit)) + ",\n";
    t += "  " +
         member("reference_contract",
                quote("post_getset call 1, raw f32 little-endian, Fortran i-fastest, identical native indices, no "
                      "regridding")) +
         ",\n";
    t += "  " + member("fields_exact", std::to_string(fields_exact)) + ",\n";
    t += "  " + member("fields_compared", std::to_string(comparisons.size())) + ",\n";
    t += "  " + member("max_ulp", std::to_string(max_ulp)) + ",\n";
    t += "  " + member("max_abs", max_abs_json(max_abs)) + ",\n";
    t += "  " + member("fields", "[") + "\n";
    for (std::size_t n = 0; n < comparisons.size(); ++n) {
        const FieldComparison& c = comparisons[n];
        t += "    {\n";
        t += "      " + member("name", quote(c.name)) + ",\n";
        t += "      " + member("stagger", quote(field_stagger_text(c.stagger))) + ",\n";
        t += "      " + member("shape_ijk", shape_ijk_text(c.bounds)) + ",\n";
        t += "      " + member("generated_sha256", quote(c.generated_sha256)) + ",\n";
        t += "      " + member("native_sha256", quote(c.native_sha256)) + ",\n";
        t += "      " + member("all", region_stats_json(c.all)) + ",\n";
        t += "      " + member("interior", region_stats_json(c.interior)) + ",\n";
        t += "      " + member("boundary", region_stats_json(c.boundary)) + "\n";
        // Only the last field object has no trailing comma. With no fields, the array is just "["
        // followed by "  ]".
        t += n + 1 < comparisons.size() ? "    },\n" : "    }\n";
    }
    t += "  ]\n";
    t += "}\n";
    return t;
}

Result<std::string> write_comparison_report(std::span<const FieldComparison> comparisons, std::string_view path) {
    const std::string text = comparison_report_text(comparisons);
    // The file is created new, so an existing report makes this fail, and a partly written file is
    // removed.
    if (Result<void> written = write_new_file_unsynced(path, text, PartialFile::remove); !written) {
        return fail(std::move(written.error()));
    }
    // Hashes the same string that was written, so the digest matches the file's bytes.
    return sha256_hex(text);
}
