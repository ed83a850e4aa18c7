/*
 * Compares a generated scientific state, word by word, with a native capture of the same fields.
 * compare_native_capture finds the capture's prefix and reads its layout, then checks that layout
 * against the state. It then reads each field's native bytes and passes them, with the generated
 * digest, to compare_field_words. That function assigns each word either to an interior box given
 * by interior_extent or to the boundary around it. It fills RegionStats for the whole field, the
 * interior and the boundary.
 */
#include "native_comparison/native_comparison.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/fatal.h"
#include "native_comparison/native_layout.h"
#include "scientific/initialization_directory.h"
#include "sha256/sha256.h"

namespace {

// A float32 exponent field of all ones marks Inf or NaN.
bool is_non_finite(std::uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u; }

// Maps float32 patterns to unsigned keys in numeric order. Negative patterns are inverted, so
// larger magnitudes get smaller keys, and positive patterns are offset above them. For example, -0
// maps to 0x7fffffff and +0 to 0x80000000, one apart.
std::uint32_t ordered_key(std::uint32_t bits) { return (bits & 0x80000000u) != 0 ? ~bits : bits + 0x80000000u; }

// Counts the integers that lie in both [lo, hi] and [first, last], giving zero when the ranges do
// not meet. For example, [-2, 123] and [1, 120] give 120.
std::uint64_t overlap(std::int32_t lo, std::int32_t hi, std::int32_t first, std::int32_t last) {
    const std::int32_t from = std::max(lo, first);
    const std::int32_t to = std::min(hi, last);
    return to < from ? 0 : static_cast<std::uint64_t>(to - from + 1);
}

std::uint64_t interior_word_count(const FieldBounds& b, FieldStagger stagger) {
    const InteriorExtent e = interior_extent(stagger);
    return overlap(b.ilo, b.ihi, 1, e.imax) * overlap(b.jlo, b.jhi, 1, e.jmax) * overlap(b.klo, b.khi, 1, e.kmax);
}

void count_mismatch(RegionStats& stats, std::uint32_t g, std::uint32_t h) {
    if (is_non_finite(g) || is_non_finite(h)) {
        ++stats.non_finite_mismatches;
        stats.max_ulp = non_finite_max_ulp;
        // A non-finite mismatch pins the region at its worst values, and the std::max calls below
        // keep them against any later finite mismatch.
        stats.max_abs = INFINITY;
        return;
    }
    stats.max_ulp = std::max(stats.max_ulp, ulp_distance(g, h));
    // The difference is taken in double. So the largest float32 minus its negative gives a finite
    // 6.8e38 instead of overflowing.
    const double x = std::bit_cast<float>(g);
    const double y = std::bit_cast<float>(h);
    stats.max_abs = std::max(stats.max_abs, std::fabs(x - y));
}

}  // namespace

std::uint32_t ulp_distance(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t ka = ordered_key(a);
    const std::uint32_t kb = ordered_key(b);
    // Returns the absolute difference of the keys. For example, 1.0 and its successor are 1 apart,
    // and the largest float32 and its negative are 4278190079 apart, which still fits in 32 bits.
    return ka > kb ? ka - kb : kb - ka;
}

// Interior indices run from 1 to these maxima in i, j and k. A field staggered onto a face gets
// one more point in that direction.
InteriorExtent interior_extent(FieldStagger stagger) {
    switch (stagger) {
        case FieldStagger::u_face:
            return {121, 120, 40};
        case FieldStagger::v_face:
            return {120, 121, 40};
        case FieldStagger::w_face:
            return {120, 120, 41};
        case FieldStagger::scalar:
            break;
    }
    return {120, 120, 40};
}

FieldComparison compare_field_words(const ScientificField& field, std::string_view native_bytes,
                                    std::string generated_sha256) {
    // Both sides must hold exactly one 4-byte word per point within the field's bounds; anything
    // else ends the run.
    if (field.words.size() != word_count(field.bounds) || native_bytes.size() != 4 * field.words.size()) {
        fatal_invariant("compare_field_words: both sides must cover the field's allocation");
    }
    FieldComparison c;
    c.name = field.name;
    c.bounds = field.bounds;
    c.stagger = field.stagger;
    const FieldBounds& b = field.bounds;
    c.all.words = word_count(b);
    c.interior.words = interior_word_count(b, field.stagger);
    c.boundary.words = c.all.words - c.interior.words;

    std::string scratch;
    const std::string_view generated = f32_le_image(field.words, scratch);
    // Bytes proved identical share one digest and are exact everywhere: the usual case
    // costs one memcmp instead of a visit and a second hash.
    if (native_bytes == generated) {
        c.all.exact_bits = c.all.words;
        c.interior.exact_bits = c.interior.words;
        c.boundary.exact_bits = c.boundary.words;
        c.native_sha256 = generated_sha256;
        c.generated_sha256 = std::move(generated_sha256);
        return c;
    }
    const InteriorExtent e = interior_extent(field.stagger);
    std::size_t n = 0;
    // The loops run over k, then j, then i innermost, so n follows the i-fastest order of both
    // buffers.
    for (std::int32_t k = b.klo; k <= b.khi; ++k) {
        for (std::int32_t j = b.jlo; j <= b.jhi; ++j) {
            // j and k are fixed for the whole row, so their part of the interior test runs once
            // per row.
            const bool row_may_be_interior = j >= 1 && j <= e.jmax && k >= 1 && k <= e.kmax;
            for (std::int32_t i = b.ilo; i <= b.ihi; ++i, ++n) {
                const std::uint32_t g = std::bit_cast<std::uint32_t>(field.words[n]);
                const std::uint32_t h = native_word_at(native_bytes, n);
                RegionStats& region = row_may_be_interior && i >= 1 && i <= e.imax ? c.interior : c.boundary;
                // Equal bit patterns count as exact, identical NaNs included; only words that
                // differ reach count_mismatch.
                if (g == h) {
                    ++c.all.exact_bits;
                    ++region.exact_bits;
                    continue;
                }
                count_mismatch(c.all, g, h);
                count_mismatch(region, g, h);
            }
        }
    }
    // This line is reached only when the bytes differ, so the native side needs its own digest.
    c.native_sha256 = sha256_hex(native_bytes);
    c.generated_sha256 = std::move(generated_sha256);
    return c;
}

Result<std::vector<FieldComparison>> compare_native_capture(const ScientificState& state,
                                                            std::string_view capture_directory) {
    const Result<std::string> prefix = find_capture_prefix(capture_directory);
    if (!prefix) return fail(prefix.error());
    const Result<NativeLayout> layout = read_native_layout(capture_directory, *prefix);
    if (!layout) return fail(layout.error());
    // The layout is checked against the state before any field file is read.
    if (Result<void> checked = check_layout_rows(*layout, state); !checked) return fail(checked.error());
    std::vector<FieldComparison> comparisons;
    comparisons.reserve(state.fields.size());
    for (const ScientificField& field : state.fields) {
        // If any field cannot be read, the whole comparison fails. The results keep the state's
        // field order.
        const Result<std::string> native = read_native_field(capture_directory, *prefix, field);
        if (!native) return fail(native.error());
        comparisons.push_back(compare_field_words(field, *native, f32_le_sha256(field.words)));
    }
    return comparisons;
}
