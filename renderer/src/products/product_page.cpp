/*
 * Cuts two-dimensional planes out of field volumes and hands them to the painter for the chosen
 * product. The three fused products (supercell, storm-fusion, vortex-composite) take three
 * volumes: column maxima of the first two and the chosen level of the third. Every other product
 * takes one volume, and its product kind decides between column maximum and level. check_volumes
 * runs before any slicing, because the slicers index the volumes directly. The planes that were
 * painted are returned beside the canvas.
 */
#include "products/product_page.h"

#include <string>

#include "base/fatal.h"
#include "field_sampling/field_sampling.h"
#include "product_kind/product_kind.h"
#include "products/fused_page.h"
#include "products/single_field_page.h"
#include "products/storm_diagnostic_page.h"

namespace {

// z is slowest, so level k is the contiguous run starting at k*nx*ny; with nx 4, ny 3, level 1 is
// values 12 to 23.
std::vector<double> level_plane(const FieldVolume& volume, const LumvexOptions& o) {
    const std::uint64_t plane_values = o.nx * o.ny;
    const auto first = volume.begin() + static_cast<std::ptrdiff_t>(o.level * plane_values);
    return std::vector<double>(first, first + static_cast<std::ptrdiff_t>(plane_values));
}

std::vector<double> column_maximum_plane(const FieldVolume& volume, const LumvexOptions& o) {
    return column_maximum(volume, o.nx, o.ny, o.nz);
}

// A wrong count or shape here is a caller error, so it is fatal and not a refusal. Every volume
// must hold exactly nx*ny*nz values, and level must be below nz, so that level_plane stays inside
// the volume.
void check_volumes(const LumvexOptions& o, std::span<const FieldVolume> volumes, std::size_t wanted) {
    if (volumes.size() != wanted) {
        fatal_invariant("lumvex: product " + o.product + " was handed " + std::to_string(volumes.size()) +
                        " field volume(s), not " + std::to_string(wanted));
    }
    for (const FieldVolume& volume : volumes) {
        if (o.level >= o.nz || volume.size() != o.nx * o.ny * o.nz) {
            fatal_invariant("lumvex: a field volume of " + std::to_string(volume.size()) + " values does not fit " +
                            std::to_string(o.nx) + "x" + std::to_string(o.ny) + "x" + std::to_string(o.nz) +
                            " at level " + std::to_string(o.level));
        }
    }
}

}  // namespace

Result<ProductPage> paint_product_page(const LumvexOptions& options, std::span<const FieldVolume> volumes,
                                       std::uint64_t selected_record) {
    // Each of the three multi-field products takes the same three planes; only the painter
    // differs.
    const bool is_fused = options.product == "vortex-composite" || options.product == "storm-fusion";
    if (is_fused || options.product == "supercell") {
        check_volumes(options, volumes, 3);
        // The volume order matters: the returned planes list them as reflectivity, updraft and
        // vorticity, and only the third is cut at options.level.
        const StormPlanes planes{column_maximum_plane(volumes[0], options), column_maximum_plane(volumes[1], options),
                                 level_plane(volumes[2], options)};
        // supercell paints the storm diagnostic, storm-fusion the fusion, and the one case left,
        // vortex-composite, the vortex composite.
        Result<RasterCanvas> canvas = options.product == "supercell"
                                          ? paint_storm_diagnostic(options, planes, selected_record)
                                      : options.product == "storm-fusion"
                                          ? paint_storm_fusion(options, planes, selected_record)
                                          : paint_vortex_composite(options, planes, selected_record);
        if (!canvas) return fail(canvas.error());
        return ProductPage{std::move(*canvas), {planes.reflectivity, planes.updraft, planes.vorticity}};
    }
    check_volumes(options, volumes, 1);
    const ProductKind kind = product_kind_of(options.product);
    // The product kind's table row decides whether a single field is shown as its column maximum
    // or as the plane at options.level.
    std::vector<double> plane = product_kind_row(kind).shows_column_maximum ? column_maximum_plane(volumes[0], options)
                                                                            : level_plane(volumes[0], options);
    Result<RasterCanvas> canvas = paint_single_field_page(options, plane, kind, selected_record);
    if (!canvas) return fail(canvas.error());
    return ProductPage{std::move(*canvas), {std::move(plane)}};
}
