/*
 * Drives select_record through a table of counts, grids and requests, expecting either the chosen
 * record or the exact refusal text.
 */
#include "render_driver/record_selection.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A case with selected set must succeed with that record; otherwise the call must fail with
// exactly message.
struct SelectionCase {
    std::vector<std::uint64_t> counts;
    std::uint64_t nx, ny, nz;
    std::optional<std::uint64_t> record;
    std::optional<std::uint64_t> selected;  // or the refusal below
    std::string_view message;
};

TEST(RecordSelection, PicksOneRecordForEveryField) {
    // 2^32 squared exceeds 64 bits, so {big, big, 1} overflows in nx*ny. {big, 2, big} passes
    // nx*ny as 2^33 and overflows only when multiplied by nz.
    constexpr std::uint64_t big = std::uint64_t{1} << 32;
    // With 2x2x2 slabs of 8 values, 24 values are 3 records and 16 are 2. So {24, 16} agrees on an
    // explicit record 1, but left to pick it ends on records 2 and 1 and is refused. In {24, 10}
    // the first field's range refusal is returned before the second field's bad count is examined.
    const SelectionCase cases[] = {
        {{24}, 2, 2, 2, std::nullopt, 2, ""},  // the last of three records
        {{24, 24}, 2, 2, 2, 0, 0, ""},
        {{24, 16}, 2, 2, 2, 1, 1, ""},
        {{8}, 2, 2, 2, 0, 0, ""},  // a one-record source, such as an artifact
        {{24, 16}, 2, 2, 2, std::nullopt, std::nullopt, "decoded fields selected different record numbers"},
        {{24}, 2, 2, 2, 5, std::nullopt, "record 5 is outside 3 decoded record(s)"},
        {{8}, 2, 2, 2, 1, std::nullopt, "record 1 is outside 1 decoded record(s)"},
        {{24, 10}, 2, 2, 2, 5, std::nullopt, "record 5 is outside 3 decoded record(s)"},  // first field first
        {{10},
         2,
         2,
         2,
         std::nullopt,
         std::nullopt,
         "decoded field has 10 values, not an integer number of nz*ny*nx=8 slabs"},
        {{0},
         2,
         2,
         2,
         std::nullopt,
         std::nullopt,
         "decoded field has 0 values, not an integer number of nz*ny*nx=8 slabs"},
        {{24, 0}, 2, 2, 2, 0, std::nullopt, "decoded field has 0 values, not an integer number of nz*ny*nx=8 slabs"},
        {{8}, big, big, 1, std::nullopt, std::nullopt, "declared grid size overflows usize"},
        {{8}, big, 2, big, std::nullopt, std::nullopt, "declared grid size overflows usize"},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(c.message);
        const Result<std::uint64_t> selected = select_record(c.counts, c.nx, c.ny, c.nz, c.record);
        if (c.selected) {
            ASSERT_TRUE(selected.has_value()) << selected.error();
            EXPECT_EQ(*selected, *c.selected);
        } else {
            ASSERT_FALSE(selected.has_value());
            EXPECT_EQ(selected.error(), c.message);
        }
    }
}

}  // namespace
