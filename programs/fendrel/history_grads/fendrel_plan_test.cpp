/*
 * Tests how grid_extent and plan_export turn field-table rows into GrADS export variables on a
 * grid of nx=120, ny=120, nz=40. They cover taking the extent from the first prs row, placing each
 * shape on the s, u, v or w family, splitting the six-species q carrier and renaming carriers.
 * They also cover listing ground-canvas rows as not exported, and refusing extents that fit no
 * family, byte counts past 2^64 - 1 and names the descriptor cannot hold.
 */
#include "history_grads/fendrel_plan.h"

#include <gtest/gtest.h>

namespace {

// Every row shares meaning, units, arena "arena" and offset 64, so only name, shape and stagger
// vary; offset 64 is the base the species offsets and overflow messages below are measured from.
FieldTableRow row(std::string name, std::vector<std::uint64_t> shape, std::string stagger = "mass") {
    return FieldTableRow{std::move(name), "meaning", "units", std::move(stagger), std::move(shape), "arena", 64};
}

// GridExtent lists nx, ny, nz, while shapes are written slowest first as [nz, ny, nx].
const GridExtent grid_40_120_120{120, 120, 40};

// The first prs row wins even with a ground-canvas stagger: [40, 100, 120] gives nz=40, ny=100,
// nx=120, and the later [10, 10, 10] prs is ignored.
TEST(GridExtent, ComesFromTheFirstPrsRow) {
    const std::vector<FieldTableRow> rows = {row("u3d", {40, 120, 121}), row("prs", {40, 100, 120}, "ground-canvas"),
                                             row("prs", {10, 10, 10})};
    const Result<GridExtent> grid = grid_extent(rows);
    ASSERT_TRUE(grid.has_value());
    EXPECT_EQ(grid->nx, 120u);
    EXPECT_EQ(grid->ny, 100u);
    EXPECT_EQ(grid->nz, 40u);
    EXPECT_EQ(grid_extent({row("prs", {40, 120})}).error(), "prs is not a three-dimensional carrier");
    EXPECT_EQ(grid_extent({row("th", {40, 120, 120})}).error(),
              "the frame carries no prs volume to take the grid extent from");
}

// An x extent of nx+1 places a carrier on u, a y of ny+1 on v and a z of nz+1 on w; for u the
// plane is 120·121 = 14520 points and the words 40·14520 = 580800. A [40] profile reads only 40
// words but fills the 14400-point plane at each level.
TEST(PlanExport, PlacesEachShapeOnItsFamily) {
    const struct {
        std::vector<std::uint64_t> shape;
        GridFamily family;
        std::uint64_t levels, plane, words;
        VariableKind kind;
    } cases[] = {
        {{40, 120, 120}, GridFamily::s, 40, 14400, 576000, VariableKind::plain},
        {{40, 120, 121}, GridFamily::u, 40, 14520, 580800, VariableKind::plain},
        {{40, 121, 120}, GridFamily::v, 40, 14520, 580800, VariableKind::plain},
        {{41, 120, 120}, GridFamily::w, 41, 14400, 590400, VariableKind::plain},
        {{120, 120}, GridFamily::s, 0, 14400, 14400, VariableKind::plain},
        {{40}, GridFamily::s, 40, 14400, 40, VariableKind::profile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shape_text(c.shape));
        // th3d is exported as thpert, which the name check below relies on.
        const Result<ExportPlan> plan = plan_export({row("th3d", c.shape)}, grid_40_120_120);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        const std::vector<ExportVariable>& family = plan->families[static_cast<std::size_t>(c.family)];
        ASSERT_EQ(family.size(), 1u);
        EXPECT_EQ(family[0].name, "thpert");
        EXPECT_EQ(family[0].levels, c.levels);
        EXPECT_EQ(family[0].plane, c.plane);
        EXPECT_EQ(family[0].words, c.words);
        EXPECT_EQ(family[0].kind, c.kind);
        // Four bytes per point written: plane·4 for a two-dimensional field, else plane·levels·4,
        // e.g. 14400·40·4 = 2304000 for the profile.
        EXPECT_EQ(family[0].payload_nbytes, c.levels == 0 ? c.plane * 4 : c.plane * c.levels * 4);
        EXPECT_EQ(family[0].description,
                  c.kind == VariableKind::profile ? "meaning (horizontally uniform)" : "meaning");
    }
}

// q with a leading extent of 6 becomes qv, qc, qr, qi, qs, qg in that order, followed by
// closure.tkea exported as tke; the canvas row keeps the name th3d and its shape in not_exported.
TEST(PlanExport, SplitsSpeciesAndListsCanvasRowsUnderTheirOwnName) {
    const Result<ExportPlan> plan =
        plan_export({row("th3d", {3, 3}, "ground-canvas"), row("q", {6, 40, 120, 120}), row("closure.tkea", {40})},
                    grid_40_120_120);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    const std::vector<ExportVariable>& s = plan->families[0];
    ASSERT_EQ(s.size(), 7u);
    const char* names[] = {"qv", "qc", "qr", "qi", "qs", "qg", "tke"};
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(s[i].name, names[i]);
    EXPECT_EQ(s[1].description, "qc mixing ratio");
    // Species k starts k whole volumes past the row offset: qg is 64 + 5·4·576000 = 11520064.
    EXPECT_EQ(s[5].offset, 64 + 5 * 4 * 576000u);
    ASSERT_EQ(plan->not_exported.size(), 1u);
    EXPECT_EQ(plan->not_exported[0].name, "th3d");
    EXPECT_EQ(plan->not_exported[0].shape, (std::vector<std::uint64_t>{3, 3}));
}

// An empty message marks a case that must succeed, as far does: a [40] profile on a 1×1×40 grid.
// The overflow cases are 2^32·2^32 words, and 2^64 - 1 words of four bytes each.
TEST(PlanExport, RefusesWhatNoFamilyOrNoDescriptorRowCanHold) {
    const struct {
        FieldTableRow row;
        GridExtent grid;
        std::string message;
    } cases[] = {
        {row("odd", {40, 121, 121}), grid_40_120_120,
         "carrier odd has extent [40, 121, 121], which is none of this grid's C-grid families at nx=120, ny=120, "
         "nz=40; exporting it would place its words on a grid GrADS would read as another field"},
        {row("q", {6, 40, 120}), grid_40_120_120,
         "carrier q has extent [6, 40, 120], which is none of this grid's C-grid families at nx=120, ny=120, nz=40; "
         "exporting it would place its words on a grid GrADS would read as another field"},
        {row("big", {4294967296, 4294967296}), GridExtent{4294967296, 4294967296, 1},
         "carrier big has extent [4294967296, 4294967296] at offset 64, whose byte count exceeds 2^64 - 1; no arena "
         "can hold it"},
        {row("far", {40}), GridExtent{1, 1, 40}, ""},
        {row("u", {18446744073709551615u, 1, 1}), GridExtent{1, 1, 18446744073709551615u},
         "carrier u has extent [18446744073709551615, 1, 1] at offset 64, whose byte count exceeds 2^64 - 1; no "
         "arena can hold it"},
        {row("rain rate", {120, 120}), grid_40_120_120,
         "carrier \"rain rate\" would be exported as \"rain rate\", which holds white space or a control character; "
         "the descriptor's variable rows are split at white space, so GrADS would read another name and level count"},
        {row("t\x7f", {120, 120}), grid_40_120_120,
         "carrier \"t\\u{7f}\" would be exported as \"t\\u{7f}\", which holds white space or a control character; "
         "the descriptor's variable rows are split at white space, so GrADS would read another name and level count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.name);
        const Result<ExportPlan> plan = plan_export({c.row}, c.grid);
        if (c.message.empty()) {
            EXPECT_TRUE(plan.has_value());
            continue;
        }
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(plan.error(), c.message);
    }
    // The extent fits, but 2·2·4 = 16 bytes from offset 2^64 - 9 end past 2^64 - 1, so the offset
    // counts toward the overflow.
    FieldTableRow at_end = row("late", {2, 2});
    at_end.offset = UINT64_MAX - 8;
    EXPECT_EQ(plan_export({at_end}, GridExtent{2, 2, 1}).error(),
              "carrier late has extent [2, 2] at offset 18446744073709551607, whose byte count exceeds 2^64 - 1; no "
              "arena can hold it");
}

}  // namespace
