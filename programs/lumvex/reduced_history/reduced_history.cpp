/*
 * Rebuilds the prs and zf carriers that a reduced history frame leaves out.
 * reconstruct_reduced_history checks the profile id and takes the [z,y,x] extent from the pp3d
 * spec. It reads the base.pi0 and metrics.zf_profile columns through read_reduced_column and
 * computes every word into buffers reserved up front. finish_carrier then turns each buffer into a
 * carrier. Any failed check returns a refusal and no carrier; on success both carriers come back
 * together, prs first.
 */
#include "reduced_history/reduced_history.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "base/messages.h"
#include "float_text/float_text.h"

namespace {

// constants.F:17 p00, and cpdrd = cp/rd (constants.F:113-114, 137) as the nearest binary32.
constexpr float p00 = std::bit_cast<float>(std::uint32_t{0x47C35000});
constexpr float cpdrd = std::bit_cast<float>(std::uint32_t{0x40603C81});
// Compile-time proof that the p00 bit pattern is exactly the value named in its declaration.
static_assert(p00 == 100000.0f);

// Fields follow RebuiltCarrierTexts: name, meaning, units, stagger, provenance.
constexpr RebuiltCarrierTexts prs_texts{
    "prs", "current air pressure", "Pa", "mass",
    "CM1 r21.1 solve2.F:1588 prs = p00*((pi0+pp3d)**cpdrd) in binary32, with constants.F:17 p00, constants.F:113-114 "
    "rd/cp and constants.F:137 cpdrd = cp/rd"};
// zf sits on w faces, which have one level more than pp3d's mass levels.
constexpr RebuiltCarrierTexts zf_texts{
    "zf", "model w-face height above mean sea level", "m", "w",
    "zf[k][j][i] = metrics.zf_profile[k], the single vertical profile the producing runtime proved equal on every "
    "horizontal plane before upload"};

// Every refusal of this file passes through here, so each one carries the io_error_text wrapping.
std::unexpected<std::string> refuse(std::string text) { return fail(io_error_text(text)); }

// Linear search: the first spec with the name wins, and nullptr means none was declared.
const ArraySpec* find_spec(std::span<const ArraySpec> specs, std::string_view name) {
    for (const ArraySpec& spec : specs)
        if (spec.name == name) return &spec;
    return nullptr;
}

// Same rule for payload carriers: the first match wins, and nullptr means absent.
const ArrayCarrier* find_array(std::span<const ArrayCarrier> arrays, std::string_view name) {
    for (const ArrayCarrier& array : arrays)
        if (array.name == name) return &array;
    return nullptr;
}

Result<ReconstructedCarrier> finish_carrier(const RebuiltCarrierTexts& texts, std::array<std::uint64_t, 3> extents,
                                            CarrierWords values) {
    // An extent above 2^31 - 1 cannot be a CM1 bound.
    Result<std::vector<std::int32_t>> bounds =
        one_based_bounds(extents, io_error_text("reconstructed carrier extent does not fit a CM1 one-based bound"));
    if (!bounds) return fail(bounds.error());
    Result<ArraySpec> spec =
        rebuilt_carrier_spec(texts, std::move(*bounds), std::vector<std::uint64_t>(extents.begin(), extents.end()));
    if (!spec) return fail(spec.error());
    // provenance points at constexpr literal text with static storage, so it outlives the returned
    // carrier.
    return ReconstructedCarrier{std::move(*spec), std::move(values), texts.provenance};
}

}  // namespace

std::string reduced_history_omitted_list() {
    static constexpr std::string_view omitted[] = {"prs", "zf"};
    return debug_fmt_str_list(omitted);
}

Result<std::span<const std::uint32_t>> read_reduced_column(std::span<const ArraySpec> array_specs,
                                                           std::span<const ArrayCarrier> arrays, std::string_view name,
                                                           std::uint64_t levels) {
    const std::string carrier(name);
    // The spec is checked before the payload, so a declared column of the wrong rank or level
    // count is refused before its words are looked up.
    const ArraySpec* spec = find_spec(array_specs, name);
    if (spec == nullptr) {
        return refuse("reduced history frame declares no " + carrier + " carrier; without it " +
                      reduced_history_omitted_list() +
                      " cannot be rebuilt and every word of the reconstruction would be invented");
    }
    if (spec->shape.size() != 1) {
        return refuse("reduced history carrier " + carrier + " has shape " + shape_display(spec->shape) +
                      "; the reconstruction reads one vertical column and a higher-rank carrier would be sampled at "
                      "an arbitrary horizontal point");
    }
    // For metrics.zf_profile, levels is the face count nz + 1, although the message still speaks
    // of the pp3d extent.
    if (spec->shape[0] != levels) {
        return refuse("reduced history carrier " + carrier + " has " + std::to_string(spec->shape[0]) +
                      " levels; the frame's pp3d extent requires " + std::to_string(levels) +
                      ", and a mismatched column would misplace every level of the rebuilt carrier");
    }
    const ArrayCarrier* array = find_array(arrays, name);
    if (array == nullptr) return refuse("reduced history payload lacks " + carrier);
    // The word count is checked again because a payload can disagree with its own spec.
    if (array->words.size() != levels) {
        return refuse("reduced history carrier " + carrier + " holds " + std::to_string(array->words.size()) +
                      " words against a declared " + std::to_string(levels) + " levels");
    }
    // The span borrows the carrier's words without copying them and stays valid only while arrays
    // is alive and unchanged.
    return array->words;
}

Result<ArraySpec> rebuilt_carrier_spec(const RebuiltCarrierTexts& texts, std::vector<std::int32_t> bounds,
                                       std::vector<std::uint64_t> shape) {
    return new_array_spec(std::string(texts.name), std::string(texts.meaning), std::string(texts.units),
                          std::string(texts.stagger), std::move(bounds), std::move(shape));
}

Result<std::vector<ReconstructedCarrier>> reconstruct_reduced_history(std::string_view profile_id,
                                                                      std::span<const ArraySpec> array_specs,
                                                                      std::span<const ArrayCarrier> arrays) {
    // The profile id is checked first, so no frame of another profile reaches any of the
    // arithmetic below.
    if (profile_id != reduced_history_profile_id) {
        return refuse("forecast profile " + quoted(profile_id) + " is not " + quoted(reduced_history_profile_id) +
                      "; reconstructing " + reduced_history_omitted_list() +
                      " for it would return recomputed words beside the carriers the artifact already holds");
    }
    const ArraySpec* pp3d_spec = find_spec(array_specs, "pp3d");
    if (pp3d_spec == nullptr) {
        return refuse(
            "reduced history frame declares no pp3d carrier; the prs expression reads it at full extent, so nothing "
            "in the frame can rebuild prs");
    }
    if (pp3d_spec->shape.size() != 3) {
        return refuse("reduced history carrier pp3d has shape " + shape_display(pp3d_spec->shape) +
                      "; the reconstruction requires a [z,y,x] mass carrier");
    }
    // pp3d's extent fixes the grid. For example, nz 40, ny 100 and nx 120 give 480000 mass words,
    // and 41 face levels give 492000 face words.
    const std::uint64_t nz = pp3d_spec->shape[0], ny = pp3d_spec->shape[1], nx = pp3d_spec->shape[2];
    std::uint64_t plane_words = 0, mass_words = 0, face_levels = 0, face_words = 0;
    // Each product is taken one factor at a time with an overflow check, so a huge declared extent
    // is refused instead of wrapping to a small count that a payload might match.
    if (__builtin_mul_overflow(nz, ny, &mass_words) || __builtin_mul_overflow(mass_words, nx, &mass_words)) {
        return refuse("reduced history mass word count overflows");
    }
    if (__builtin_add_overflow(nz, 1u, &face_levels) || __builtin_mul_overflow(face_levels, ny, &face_words) ||
        __builtin_mul_overflow(face_words, nx, &face_words)) {
        return refuse("reduced history face word count overflows");
    }
    const ArrayCarrier* pp3d = find_array(arrays, "pp3d");
    if (pp3d == nullptr) return refuse("reduced history payload lacks pp3d");
    if (pp3d->words.size() != mass_words) {
        return refuse("reduced history pp3d holds " + std::to_string(pp3d->words.size()) + " words against a declared [" +
                      std::to_string(nz) + "," + std::to_string(ny) + "," + std::to_string(nx) + "]");
    }
    // base.pi0 holds one word per mass level (nz) and metrics.zf_profile one per face level (nz +
    // 1).
    const Result<std::span<const std::uint32_t>> pi0 = read_reduced_column(array_specs, arrays, "base.pi0", nz);
    if (!pi0) return fail(pi0.error());
    const Result<std::span<const std::uint32_t>> zf_profile =
        read_reduced_column(array_specs, arrays, "metrics.zf_profile", face_levels);
    if (!zf_profile) return fail(zf_profile.error());

    CarrierWords prs;
    // The whole result is reserved before the first word is computed.
    if (!try_reserve(prs, mass_words)) {
        return refuse("rebuilding prs needs " + std::to_string(saturating_nbytes(mass_words, 4)) +
                      " host bytes, which this host did not give back");
    }
    if (__builtin_mul_overflow(ny, nx, &plane_words)) return refuse("reduced history horizontal plane overflows");
    // The pointer walks pp3d once in storage order, level by level over all ny * nx points of each
    // level, so each prs word lands at the same index as its pp3d word.
    const std::uint32_t* pp3d_word = pp3d->words.data();
    for (std::uint64_t k = 0; k < nz; ++k) {
        // pi0 has one value per level, added to every point of that level's plane.
        const float pi0_k = std::bit_cast<float>((*pi0)[k]);
        for (std::uint64_t p = 0; p < plane_words; ++p) {
            const float total_exner = std::bit_cast<float>(*pp3d_word++) + pi0_k;
            // Also false for NaN: only a finite positive base can be raised to cpdrd.
            if (!(total_exner > 0.0f && total_exner <= std::numeric_limits<float>::max())) {
                // The refusal names the first failing level, and the partly filled prs is
                // discarded.
                return refuse("reduced history total Exner pressure pi0+pp3d is " +
                              format_f32_positional(total_exner) + " at level " + std::to_string(k) +
                              "; raising it to cpdrd would publish a NaN or a negative pressure as rebuilt model "
                              "output");
            }
            // The sum, power and product all stay in binary32, and the reserve above keeps
            // push_back from reallocating.
            prs.push_back(std::bit_cast<std::uint32_t>(p00 * ::powf(total_exner, cpdrd)));
        }
    }

    CarrierWords zf;
    if (!try_reserve(zf, face_words)) {
        return refuse("rebuilding zf needs " + std::to_string(saturating_nbytes(face_words, 4)) +
                      " host bytes, which this host did not give back");
    }
    for (std::uint64_t k = 0; k < face_levels; ++k) {
        const std::uint32_t height = (*zf_profile)[k];
        // The word is only tested as a float; a finite word, including -0, is copied unchanged as
        // its bit pattern.
        if (!std::isfinite(std::bit_cast<float>(height))) {
            return refuse(
                "reduced history zf profile carries a non-finite height; broadcasting it would publish a non-finite "
                "grid height at every column");
        }
        // Each height is repeated across the whole horizontal plane, giving zf[k][j][i] =
        // zf_profile[k] in the same slowest-axis-first order as prs.
        zf.insert(zf.end(), static_cast<std::size_t>(plane_words), height);
    }

    std::vector<ReconstructedCarrier> rebuilt;
    // prs takes pp3d's extent [nz, ny, nx] and zf the face extent [nz + 1, ny, nx]. A failed bound
    // or spec for either one refuses the whole reconstruction.
    Result<ReconstructedCarrier> prs_carrier = finish_carrier(prs_texts, {nz, ny, nx}, std::move(prs));
    if (!prs_carrier) return fail(prs_carrier.error());
    rebuilt.push_back(std::move(*prs_carrier));
    Result<ReconstructedCarrier> zf_carrier = finish_carrier(zf_texts, {face_levels, ny, nx}, std::move(zf));
    if (!zf_carrier) return fail(zf_carrier.error());
    rebuilt.push_back(std::move(*zf_carrier));
    return rebuilt;
}
