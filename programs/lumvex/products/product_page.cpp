/*
 * Turns the selected record's field volumes into one painted page plus the planes it shows.
 * paint_product_page sends the three-field products to paint_three_field_page. Every other product
 * gets one plane, either the column maximum or the --level slice, chosen by the product kind
 * table. check_volumes aborts through fatal_invariant on a wrong volume count or size, while a
 * displayed plane the host will not allocate comes back as an error result. drawn_levels tells a
 * reader which levels each field needs, and check_volumes uses it to accept a volume that holds
 * only the level.
 */
#include "products/product_page.h"

#include <string>

#include "base/fatal.h"
#include "base/large_bytes.h"
#include "field_sampling/field_sampling.h"
#include "product_kind/product_kind.h"
#include "products/fused_page.h"
#include "products/single_field_page.h"
#include "products/storm_diagnostic_page.h"

namespace {

// A displayed plane is one level of the grid the input declared: a plane the host will not
// give is refused by name.
Result<std::vector<double>> new_displayed_plane(const LumvexOptions& o) {
    // One level has nx * ny values; with nx = ny = 1000 that is 8000000 bytes of doubles, the
    // figure the error text reports.
    const std::uint64_t plane_values = o.nx * o.ny;
    std::vector<double> plane;
    // Only capacity is reserved here; the callers fill the plane afterwards, so a refused
    // allocation is caught before any copy.
    if (!try_reserve(plane, plane_values)) {
        return fail("displayed plane " + ungiven_buffer_text(saturating_nbytes(plane_values, sizeof(double))));
    }
    return plane;
}

// The volume is the whole column or the level alone (check_volumes); with nz 1 the two agree.
Result<std::vector<double>> level_plane(const FieldVolume& volume, const LumvexOptions& o) {
    Result<std::vector<double>> plane = new_displayed_plane(o);
    if (!plane) return plane;
    const std::uint64_t plane_values = o.nx * o.ny;
    // A volume exactly one plane long is the level alone and starts at 0. Otherwise the level is
    // skipped to: nx 3, ny 2, level 1 starts at value 6.
    const std::uint64_t level_start = volume.size() == plane_values ? 0 : o.level * plane_values;
    const auto first = volume.begin() + static_cast<std::ptrdiff_t>(level_start);
    plane->assign(first, first + static_cast<std::ptrdiff_t>(plane_values));
    return plane;
}

Result<std::vector<double>> column_maximum_plane(const FieldVolume& volume, const LumvexOptions& o) {
    Result<std::vector<double>> plane = new_displayed_plane(o);
    if (!plane) return plane;
    // The plane is sized to nx * ny before column_maximum is handed it to fill.
    plane->resize(o.nx * o.ny);
    column_maximum(volume, o.nx, o.ny, o.nz, *plane);
    return plane;
}

bool is_three_field_product(std::string_view product) {
    return product == "supercell" || product == "vortex-composite" || product == "storm-fusion";
}

void check_volumes(const LumvexOptions& o, std::span<const FieldVolume> volumes, std::size_t wanted) {
    if (volumes.size() != wanted) {
        fatal_invariant("lumvex: product " + o.product + " was handed " + std::to_string(volumes.size()) +
                        " field volume(s), not " + std::to_string(wanted));
    }
    const std::vector<LevelRun> levels = drawn_levels(o);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const FieldVolume& volume = volumes[i];
        // A plane-sized volume is accepted only for a field that drawn_levels draws at one level;
        // a column-maximum field must carry all nz levels.
        const bool is_level_alone = levels.at(i).count == 1 && volume.size() == o.nx * o.ny;
        // --level must lie below nz even for products that reduce the whole column.
        if (o.level >= o.nz || (volume.size() != o.nx * o.ny * o.nz && !is_level_alone)) {
            fatal_invariant("lumvex: a field volume of " + std::to_string(volume.size()) + " values does not fit " +
                            std::to_string(o.nx) + "x" + std::to_string(o.ny) + "x" + std::to_string(o.nz) +
                            " at level " + std::to_string(o.level));
        }
    }
}

Result<ProductPage> paint_three_field_page(const LumvexOptions& options, std::span<const FieldVolume> volumes,
                                           std::uint64_t selected_record) {
    // The volumes follow options.fields: reflectivity, updraft, vorticity.
    check_volumes(options, volumes, 3);
    // Reflectivity and updraft are reduced over the column and vorticity is read at --level,
    // matching drawn_levels, where the first two fields get the whole column. Each allocation
    // failure is returned before the next plane is made.
    Result<std::vector<double>> reflectivity = column_maximum_plane(volumes[0], options);
    if (!reflectivity) return fail(std::move(reflectivity.error()));
    Result<std::vector<double>> updraft = column_maximum_plane(volumes[1], options);
    if (!updraft) return fail(std::move(updraft.error()));
    Result<std::vector<double>> vorticity = level_plane(volumes[2], options);
    if (!vorticity) return fail(std::move(vorticity.error()));
    StormPlanes planes{std::move(*reflectivity), std::move(*updraft), std::move(*vorticity)};
    // Any three-field product that is neither supercell nor storm-fusion falls through to
    // vortex-composite; is_three_field_product limits which names reach here.
    Result<RasterCanvas> canvas =
        options.product == "supercell"      ? paint_storm_diagnostic(options, planes, selected_record)
        : options.product == "storm-fusion" ? paint_storm_fusion(options, planes, selected_record)
                                            : paint_vortex_composite(options, planes, selected_record);
    if (!canvas) return fail(std::move(canvas.error()));
    // The planes move on to the image's texts; a plane is a level of the grid, not copied.
    ProductPage page{std::move(*canvas), {}};
    page.displayed_planes.push_back(std::move(planes.reflectivity));
    page.displayed_planes.push_back(std::move(planes.updraft));
    page.displayed_planes.push_back(std::move(planes.vorticity));
    return page;
}

}  // namespace

// column covers every level from 0; level is --level alone.
std::vector<LevelRun> drawn_levels(const LumvexOptions& options) {
    const LevelRun column{0, options.nz};
    const LevelRun level{options.level, 1};
    // The && short-circuits, so product_kind_of is never called with a three-field product name.
    const bool is_column = !is_three_field_product(options.product) &&
                           product_kind_row(product_kind_of(options.product)).shows_column_maximum;
    std::vector<LevelRun> levels;
    // The three-field products reduce reflectivity and updraft, and draw vorticity at --level.
    for (std::size_t i = 0; i < options.fields.size(); ++i)
        levels.push_back(is_column || (is_three_field_product(options.product) && i < 2) ? column : level);
    return levels;
}

Result<ProductPage> paint_product_page(const LumvexOptions& options, std::span<const FieldVolume> volumes,
                                       std::uint64_t selected_record) {
    // Three-field products check their own volume count of three.
    if (is_three_field_product(options.product)) return paint_three_field_page(options, volumes, selected_record);
    check_volumes(options, volumes, 1);
    const ProductKind kind = product_kind_of(options.product);
    // The product kind row decides between the column maximum and the --level slice.
    Result<std::vector<double>> plane = product_kind_row(kind).shows_column_maximum
                                            ? column_maximum_plane(volumes[0], options)
                                            : level_plane(volumes[0], options);
    if (!plane) return fail(std::move(plane.error()));
    Result<RasterCanvas> canvas = paint_single_field_page(options, *plane, kind, selected_record);
    if (!canvas) return fail(std::move(canvas.error()));
    ProductPage page{std::move(*canvas), {}};
    page.displayed_planes.push_back(std::move(*plane));
    return page;
}
