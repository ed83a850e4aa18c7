/*
 * Pins the exact subtitle and time texts. Valid time zero of either sign gives the fixed
 * initialization text and drops the label. No valid time gives the record number. Other times use
 * the shortest positional form with no exponent: 1e20 is spelled out in full and 2.5e-5 becomes
 * 0.000025.
 */
#include "products/page_titles.h"

#include <gtest/gtest.h>

namespace {

TEST(PageTitles, PageSubtitle) {
    // Every case uses record 3, so only the valid time and the label vary.
    const struct {
        std::optional<double> valid_seconds;
        std::string label;
        std::string_view subtitle;
    } cases[] = {
        {std::nullopt, "", "RECORD 3"},
        {std::nullopt, "Run A", "Run A | RECORD 3"},
        {-0.0, "Run A", "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST"},
        {0.0, "", "KZ3 INITIALIZATION | T+0 S | NOT TORNADO | NOT FORECAST"},
        {600.0, "", "T+600 S"},
        {1.5, "storm a", "storm a | T+1.5 S"},
        {1e20, "", "T+100000000000000000000 S"},
        {2.5e-5, "", "T+0.000025 S"},
    };
    for (const auto& c : cases) {
        LumvexOptions o;
        o.valid_seconds = c.valid_seconds;
        o.label = c.label;
        EXPECT_EQ(page_subtitle(o, 3), c.subtitle);
    }
}

TEST(PageTitles, PageTimeTextReadsEitherZeroAsTPlusZero) {
    const std::pair<std::optional<double>, std::string_view> cases[] = {
        {std::nullopt, "RECORD 4"}, {0.0, "T+0 S"}, {-0.0, "T+0 S"}, {600.0, "T+600 S"}, {1.5, "T+1.5 S"}};
    for (const auto& [seconds, text] : cases) {
        LumvexOptions o;
        o.valid_seconds = seconds;
        EXPECT_EQ(page_time_text(o, 4), text);
    }
}

}  // namespace
