/*
 * Checks that each field's value count holds whole grid slabs and picks one record index valid for
 * every field. Otherwise it refuses with a message.
 */
#include "render_driver/record_selection.h"

#include <string>

Result<std::uint64_t> grid_slab_values(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    std::uint64_t plane = 0, slab = 0;
    // Both products are checked, so a 2^32 x 2^32 x 1 grid is refused at the first multiplication
    // instead of wrapping.
    if (__builtin_mul_overflow(nx, ny, &plane) || __builtin_mul_overflow(plane, nz, &slab)) {
        return fail("declared grid size overflows usize");
    }
    return slab;
}

Result<std::uint64_t> select_record(std::span<const std::uint64_t> field_value_counts, std::uint64_t nx,
                                    std::uint64_t ny, std::uint64_t nz, std::optional<std::uint64_t> record) {
    const Result<std::uint64_t> slab = grid_slab_values(nx, ny, nz);
    if (!slab) return fail(slab.error());
    std::optional<std::uint64_t> common;
    bool all_same = true;
    for (const std::uint64_t count : field_value_counts) {
        // A zero dimension makes the slab 0, which refuses every field.
        if (count == 0 || *slab == 0 || count % *slab != 0) {
            return fail("decoded field has " + std::to_string(count) +
                        " values, not an integer number of nz*ny*nx=" + std::to_string(*slab) + " slabs");
        }
        const std::uint64_t record_count = count / *slab;
        // Without a request each field picks its own last record: 24 values in 8-value slabs make
        // 3 records and select record 2.
        const std::uint64_t selected = record.value_or(record_count - 1);
        if (selected >= record_count) {
            return fail("record " + std::to_string(selected) + " is outside " + std::to_string(record_count) +
                        " decoded record(s)");
        }
        if (common && *common != selected) all_same = false;
        if (!common) common = selected;
    }
    if (!all_same) return fail("decoded fields selected different record numbers");
    // An empty field list gives record 0.
    return common.value_or(0);
}
