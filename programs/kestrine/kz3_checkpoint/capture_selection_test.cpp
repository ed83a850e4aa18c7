/*
 * Tests check_capture_domain, configuration_document and parse_configuration_document on crops
 * inside and outside the 300 x 300 source domain under both admissions. The cases pin the exact
 * error texts and the order in which rules are applied. Parse tests build a canonical production
 * document, break one member at a time and expect the first rule that member breaks.
 */
#include "kz3_checkpoint/capture_selection.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Bounds failures of any kind share this one text, so the cases cannot tell an empty crop from an
// overflowing one.
constexpr std::string_view crop_message =
    "KZ3 checkpoint crop is empty, overflows, or exceeds the sealed 300x300 source domain";
constexpr std::string_view production_message =
    "KZ3 production checkpoint admission requires the full 300x300 domain at origin 0,0";

// Builds a selection under the bounded admission, where any crop inside the source domain is
// admitted.
CaptureSelection bounded(std::uint64_t oy, std::uint64_t ox, std::uint64_t ny, std::uint64_t nx,
                         CheckpointProfile profile = CheckpointProfile::wsm6) {
    return {oy, ox, ny, nx, profile, CaptureAdmission::bounded_corrected_real_proof};
}

// Builds a selection under the production admission; only the full domain at origin 0,0 passes.
CaptureSelection production_with(std::uint64_t oy, std::uint64_t ox, std::uint64_t ny, std::uint64_t nx) {
    return {oy, ox, ny, nx, CheckpointProfile::wsm6, CaptureAdmission::production_full_domain};
}

TEST(CheckCaptureDomain, AdmitsCropsInsideTheSourceDomain) {
    // Adding 5 to this origin wraps: (2^64 - 2) + 5 is 3 modulo 2^64, which would pass a naive
    // "origin + extent <= 300" test, so these cases show the overflow is caught.
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max() - 1;
    struct Case {
        CaptureSelection selection;
        std::string_view message;  // empty: accepted
    };
    // production_with(1, 0, 300, 300) reports the crop text rather than the production text, so
    // the bounds check runs before the production full-domain check. The 299-row crop passes as
    // bounded but fails as production.
    const Case cases[] = {
        {production_selection(), ""},
        {production_with(1, 0, 300, 300), crop_message},
        {bounded(1, 0, 300, 300), crop_message},
        {bounded(0, 0, 299, 300), ""},
        {production_with(0, 0, 299, 300), production_message},
        {bounded(299, 299, 1, 1), ""},
        {bounded(0, 0, 300, 300), ""},
        {bounded(0, 0, 0, 5), crop_message},
        {bounded(0, 0, 5, 0), crop_message},
        {bounded(huge, 0, 5, 5), crop_message},
        {bounded(0, huge, 5, 5), crop_message},
    };
    for (const Case& c : cases) {
        const Result<void> checked = check_capture_domain(c.selection);
        SCOPED_TRACE(std::to_string(c.selection.crop_origin_y) + "," + std::to_string(c.selection.crop_origin_x));
        // An empty message means the case must be accepted; otherwise the error must match the
        // text exactly.
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.message);
        }
    }
}

// The expected text shows the canonical form: object keys in byte order, no whitespace, doubles
// written as hexadecimal bit patterns.
TEST(ConfigurationDocument, ProductionTextIsExact) {
    EXPECT_EQ(
        canonical_json_text(configuration_document(production_selection())),
        R"({"admission":"production-full-domain","capture_domain":{"crop_origin_yx":[0,0],"crop_shape_zyx":[75,300,300],"source_shape_zyx":[75,300,300]},"selection":{"acoustic_substeps":6,"coriolis":0,"dry_mass_correction":true,"dt_f64_bits":"3fe0000000000000","equation_set":2,"grid_shape_zyx":[75,300,300],"grid_spacing_m_f64_bits":["4059000000000000","4059000000000000","4069000000000000"],"lateral_boundaries":[2,2,2,2],"microphysics":"wsm6-mp6","moving_frame":false,"psolver":3,"terrain":true}})");
    CaptureSelection morrison = production_selection();
    morrison.profile = CheckpointProfile::morrison;
    std::string expected = canonical_json_text(configuration_document(production_selection()));
    // "wsm6-mp6" is 8 characters. The morrison document differs from the production one only in
    // the microphysics text.
    expected.replace(expected.find("wsm6-mp6"), 8, "morrison-mp10");
    EXPECT_EQ(canonical_json_text(configuration_document(morrison)), expected);
}

TEST(ParseConfigurationDocument, ReadsBackEverySelection) {
    const CaptureSelection selections[] = {
        production_selection(),
        bounded(299, 299, 1, 1, CheckpointProfile::thompson_aerosol),
        bounded(10, 20, 30, 40, CheckpointProfile::morrison),
        bounded(0, 0, 300, 300, CheckpointProfile::wdm6),
        bounded(5, 0, 295, 1, CheckpointProfile::thompson),
    };
    for (const CaptureSelection& s : selections) {
        const Result<CaptureSelection> back = parse_configuration_document(configuration_document(s));
        ASSERT_TRUE(back.has_value()) << back.error();
        // The round trip is judged by rebuilding the document from the parsed selection and
        // comparing canonical texts, which also covers the crop and the profile.
        EXPECT_EQ(canonical_json_text(configuration_document(*back)), canonical_json_text(configuration_document(s)));
        EXPECT_EQ(back->admission, s.admission);
    }
}

TEST(ParseConfigurationDocument, ReportsTheFirstRuleBroken) {
    const std::string good = canonical_json_text(configuration_document(production_selection()));
    // Replaces only the first occurrence of from. "[0,0]" first appears as crop_origin_yx, and the
    // anchor ',"source' picks crop_shape_zyx out of the three [75,300,300] arrays.
    const auto with = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string input, message;
    };
    // Errors are compared by prefix, so some cases give only the opening of a longer message. The
    // last two documents parse cleanly and are then rejected by the capture-domain check.
    const Case cases[] = {
        {R"({"admission":"production-full-domain"})",
         R"(KZ3 configuration keys are {"admission"}; expected {"admission", "capture_domain", "selection"})"},
        {with(R"("production-full-domain")", "1"), "KZ3 configuration.admission: expected a JSON string"},
        {with("production-full-domain", "production"), R"(KZ3 checkpoint admission "production" is unknown)"},
        {with(R"("source_shape_zyx":[75,300,300])", R"("z":1)"), "KZ3 capture domain keys are {"},
        {with("[0,0]", "7"), "KZ3 capture domain.crop_origin_yx: expected a JSON array"},
        {with("[0,0]", "[0]"), "KZ3 capture domain.crop_origin_yx must contain 2 values"},
        {with("[0,0]", "[0,-1]"), "KZ3 capture domain.crop_origin_yx: "},
        {with("[75,300,300],\"source", "[75,300],\"source"), "KZ3 capture domain.crop_shape_zyx must contain 3 values"},
        {with("[75,300,300],\"source", "[74,300,300],\"source"), "KZ3 checkpoint vertical extent changed"},
        {with(R"("wsm6-mp6")", "6"), "KZ3 selection.microphysics: expected a JSON string"},
        {with("wsm6-mp6", "WSM6-mp6"),
         R"(KZ3 checkpoint column component "WSM6-mp6" has no declared carrier inventory; restoring it would decode the packed scalar axis with the wrong number of rows and the wrong units)"},
        {with("[0,0]", "[1,0]"), std::string(crop_message)},
        {with("[75,300,300],\"source", "[75,299,300],\"source"), std::string(production_message)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The edited text must still be canonical JSON, so each edit keeps key order and spacing.
        const Result<JsonValue> document = parse_canonical_json(c.input);
        ASSERT_TRUE(document.has_value()) << document.error();
        const Result<CaptureSelection> selection = parse_configuration_document(*document);
        ASSERT_FALSE(selection.has_value());
        EXPECT_TRUE(selection.error().starts_with(c.message)) << selection.error();
    }
}

}  // namespace
