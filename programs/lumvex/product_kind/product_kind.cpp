/*
 * Holds one row per single-field product, at the position given by its ProductKind number. It
 * finds a kind by an exact match of its --product name, scanning the rows in order.
 */
#include "product_kind/product_kind.h"

#include <array>

namespace {

// Row order must follow the enum values: product_kind_row indexes by the cast kind, and
// product_kind_of casts the index back. The scalar row's 0..0 range is replaced by the plane's own
// range.
constexpr std::array<ProductKindRow, product_kind_count> rows{{
    {"reflectivity", "COMPOSITE REFLECTIVITY", true, 0, 80, "DBZ"},
    {"reflectivity-level", "REFLECTIVITY AT LEVEL", false, 0, 80, "DBZ"},
    {"updraft", "MAXIMUM UPDRAFT", true, 0, 60, "M/S"},
    {"vorticity", "LOW-LEVEL VERTICAL VORTICITY", false, -0.025, 0.025, "1/S"},
    {"cold-pool", "LOW-LEVEL THETA PERTURBATION", false, -12, 4, "K"},
    {"cape", "CONVECTIVE AVAILABLE POTENTIAL ENERGY", false, 0, 6000, "J/KG"},
    {"cin", "CONVECTIVE INHIBITION", false, 0, 300, "J/KG"},
    {"lcl", "LIFTED CONDENSATION LEVEL", false, 0, 4000, "M AGL"},
    {"lfc", "LEVEL OF FREE CONVECTION", false, 0, 4000, "M AGL"},
    {"scalar", "SCALAR FIELD", false, 0, 0, "VALUE"},
    {"updraft-helicity", "UPDRAFT HELICITY 2-5 KM AGL", false, 0, 300, "M2/S2"},
    {"swath-wind", "SWATH: MAX SURFACE WIND", false, 0, 90, "M/S"},
    {"swath-vorticity", "SWATH: MAX SURFACE VERTICAL VORTICITY", false, 0, 0.5, "1/S"},
    {"swath-pressure", "SWATH: MIN SURFACE PRESSURE PERTURBATION", false, -8000, 0, "PA"},
    {"swath-helicity", "SWATH: MAX UPDRAFT HELICITY", false, 0, 300, "M2/S2"},
}};

}  // namespace

const ProductKindRow& product_kind_row(ProductKind kind) { return rows[static_cast<std::size_t>(kind)]; }

ProductKind product_kind_of(std::string_view product) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].product == product) return static_cast<ProductKind>(i);
    }
    // Any name that matches no row, including a different case of a listed name, falls back to
    // scalar.
    return ProductKind::scalar;
}
