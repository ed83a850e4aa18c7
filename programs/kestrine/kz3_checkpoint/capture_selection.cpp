/*
 * Writes and reads the KZ3 checkpoint configuration document that records which part of the source
 * domain a capture covers. A CaptureSelection holds a crop origin and extent, a profile and an
 * admission. configuration_document writes it beside fixed solver settings.
 * parse_configuration_document reads one back, checking key sets, the admission spelling, list
 * lengths, the vertical extent and the microphysics key, then hands the result to
 * check_capture_domain. Production admission accepts only the whole source domain at origin 0,0;
 * bounded admission accepts any non-empty crop inside it.
 */
#include "kz3_checkpoint/capture_selection.h"

#include <vector>

#include "base/messages.h"
#include "json/json_access.h"
#include "kz3_checkpoint/carrier_table.h"

namespace {

// The two admission spellings written to and accepted from "admission".
constexpr std::string_view production_spelling = "production-full-domain";
constexpr std::string_view bounded_spelling = "bounded-corrected-real-proof";

JsonValue u64_triple(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    const std::array<std::uint64_t, 3> values{a, b, c};
    return u64_list_to_json(values);
}

// Every member is the same for all selections except microphysics, which comes from the profile's
// row; grid_shape_zyx gives the source extents, not the crop.
JsonValue fixed_selection_members(CheckpointProfile profile) {
    JsonValue selection = json_object();
    json_object_add(selection, "acoustic_substeps", json_u64(6));
    json_object_add(selection, "coriolis", json_u64(0));
    json_object_add(selection, "dry_mass_correction", json_bool(true));
    json_object_add(selection, "dt_f64_bits", json_string("3fe0000000000000"));
    json_object_add(selection, "equation_set", json_u64(2));
    json_object_add(selection, "grid_shape_zyx", u64_triple(source_nz, source_ny, source_nx));
    json_object_add(selection, "grid_spacing_m_f64_bits",
                    json_array({json_string("4059000000000000"), json_string("4059000000000000"),
                                json_string("4069000000000000")}));
    json_object_add(selection, "lateral_boundaries", json_array({json_u64(2), json_u64(2), json_u64(2), json_u64(2)}));
    json_object_add(selection, "microphysics", json_string(std::string(profile_row(profile).microphysics_key)));
    json_object_add(selection, "moving_frame", json_bool(false));
    json_object_add(selection, "psolver", json_u64(3));
    json_object_add(selection, "terrain", json_bool(true));
    return selection;
}

// "{label}.{key}: expected a JSON array", then the length, then each item as u64.
Result<std::vector<std::uint64_t>> read_fixed_u64_list(const JsonValue& object, std::string_view key,
                                                       std::size_t count) {
    constexpr std::string_view label = "KZ3 capture domain";
    const Result<const JsonValue*> member = json_require_key(object, key);
    if (!member) return with_context(std::string(label) + "." + std::string(key), member.error());
    const Result<std::span<const JsonValue>> items = json_as_array(**member);
    if (!items) return with_context(std::string(label) + "." + std::string(key), items.error());
    if (items->size() != count) {
        return fail(std::string(label) + "." + std::string(key) + " must contain " + std::to_string(count) + " values");
    }
    return read_u64_array(**member, label, key);
}

}  // namespace

// Origin 0,0, the full source extent in y and x, the wsm6 profile and production admission.
CaptureSelection production_selection() {
    return {0, 0, source_ny, source_nx, CheckpointProfile::wsm6, CaptureAdmission::production_full_domain};
}

// Refuses a zero extent, an origin plus extent that overflows u64, and a crop ending past the
// source, e.g. origin_x = source_nx - 10 with crop_nx = 11. Bounded admission stops there;
// production also needs the full domain at origin 0,0.
Result<void> check_capture_domain(const CaptureSelection& s) {
    std::uint64_t y_end = 0;
    std::uint64_t x_end = 0;
    const bool is_outside =
        s.crop_ny == 0 || s.crop_nx == 0 || __builtin_add_overflow(s.crop_origin_y, s.crop_ny, &y_end) ||
        __builtin_add_overflow(s.crop_origin_x, s.crop_nx, &x_end) || x_end > source_nx || y_end > source_ny;
    if (is_outside) {
        return fail("KZ3 checkpoint crop is empty, overflows, or exceeds the sealed 300x300 source domain");
    }
    if (s.admission == CaptureAdmission::bounded_corrected_real_proof) return {};
    if (s.crop_ny != source_ny || s.crop_nx != source_nx || s.crop_origin_y != 0 || s.crop_origin_x != 0) {
        return fail("KZ3 production checkpoint admission requires the full 300x300 domain at origin 0,0");
    }
    return {};
}

// crop_shape_zyx always carries source_nz as its z, which parse_configuration_document then
// requires.
JsonValue configuration_document(const CaptureSelection& s) {
    const bool is_production = s.admission == CaptureAdmission::production_full_domain;
    JsonValue domain = json_object();
    json_object_add(domain, "crop_origin_yx", json_array({json_u64(s.crop_origin_y), json_u64(s.crop_origin_x)}));
    json_object_add(domain, "crop_shape_zyx", u64_triple(source_nz, s.crop_ny, s.crop_nx));
    json_object_add(domain, "source_shape_zyx", u64_triple(source_nz, source_ny, source_nx));
    JsonValue document = json_object();
    json_object_add(document, "admission",
                    json_string(std::string(is_production ? production_spelling : bounded_spelling)));
    json_object_add(document, "capture_domain", std::move(domain));
    json_object_add(document, "selection", fixed_selection_members(s.profile));
    return document;
}

Result<std::array<std::uint64_t, 3>> read_crop_shape(const JsonValue& capture_domain) {
    const Result<std::vector<std::uint64_t>> zyx = read_fixed_u64_list(capture_domain, "crop_shape_zyx", 3);
    if (!zyx) return fail(zyx.error());
    return std::array<std::uint64_t, 3>{(*zyx)[0], (*zyx)[1], (*zyx)[2]};
}

// Scans the profiles in index order and returns the first whose microphysics key matches.
Result<CheckpointProfile> profile_from_microphysics(std::string_view key) {
    for (std::size_t i = 0; i < checkpoint_profile_count; ++i) {
        const auto profile = static_cast<CheckpointProfile>(i);
        if (profile_row(profile).microphysics_key == key) return profile;
    }
    return fail("KZ3 checkpoint column component " + quoted(key) +
                " has no declared carrier inventory; restoring it would decode the packed scalar axis with the "
                "wrong number of rows and the wrong units");
}

// Both the top level and capture_domain must hold exactly their listed keys. source_shape_zyx must
// be present, but its values are not read, and from the selection object only microphysics is
// read.
Result<CaptureSelection> parse_configuration_document(const JsonValue& document) {
    constexpr std::array<std::string_view, 3> top_keys{"admission", "capture_domain", "selection"};
    constexpr std::array<std::string_view, 3> domain_keys{"crop_origin_yx", "crop_shape_zyx", "source_shape_zyx"};
    if (Result<void> keys = json_object_with_keys(document, top_keys, "KZ3 configuration", KeySetWording::set); !keys) {
        return fail(keys.error());
    }
    const Result<std::string_view> spelling = require_string_field(document, "admission", "KZ3 configuration");
    if (!spelling) return fail(spelling.error());
    CaptureSelection selection;
    // Only the bounded spelling changes admission; the production spelling leaves the value a
    // default CaptureSelection has.
    if (*spelling == bounded_spelling) {
        selection.admission = CaptureAdmission::bounded_corrected_real_proof;
    } else if (*spelling != production_spelling) {
        return fail("KZ3 checkpoint admission " + quoted(*spelling) + " is unknown");
    }
    // Dereferenced unchecked because the key-set check above has already required capture_domain.
    const JsonValue& domain = **json_require_key(document, "capture_domain");
    if (Result<void> keys = json_object_with_keys(domain, domain_keys, "KZ3 capture domain", KeySetWording::set);
        !keys) {
        return fail(keys.error());
    }
    const Result<std::vector<std::uint64_t>> origin = read_fixed_u64_list(domain, "crop_origin_yx", 2);
    if (!origin) return fail(origin.error());
    const Result<std::array<std::uint64_t, 3>> shape = read_crop_shape(domain);
    if (!shape) return fail(shape.error());
    if ((*shape)[0] != source_nz) return fail("KZ3 checkpoint vertical extent changed");
    const JsonValue& fixed = **json_require_key(document, "selection");
    const Result<std::string_view> key = require_string_field(fixed, "microphysics", "KZ3 selection");
    if (!key) return fail(key.error());
    const Result<CheckpointProfile> profile = profile_from_microphysics(*key);
    if (!profile) return fail(profile.error());
    selection.crop_origin_y = (*origin)[0];
    selection.crop_origin_x = (*origin)[1];
    selection.crop_ny = (*shape)[1];
    selection.crop_nx = (*shape)[2];
    selection.profile = *profile;
    // Fields are set first so the domain check sees the parsed crop; a production document naming
    // a partial crop is refused here.
    if (Result<void> domain_check = check_capture_domain(selection); !domain_check) return fail(domain_check.error());
    return selection;
}

// Keeps the order of texts.
JsonValue text_list_to_json(std::span<const std::string_view> texts) {
    JsonValue list = json_array();
    list.elements.reserve(texts.size());
    for (const std::string_view text : texts)
        list.elements.push_back(json_string(std::string(text)));
    return list;
}

std::string canonical_json_text(const JsonValue& value) { return json_to_canonical_string(value); }
