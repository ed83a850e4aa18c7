#pragma once

#include <cstdint>
#include <string_view>

// The fifteen single-field products. The kind also numbers the colour scale that paints the
// map and the colour bar, and chooses the legend range and unit of the panel.
enum class ProductKind : std::uint8_t {
    reflectivity = 0,
    reflectivity_level = 1,
    updraft = 2,
    vorticity = 3,
    cold_pool = 4,
    cape = 5,
    cin = 6,
    lcl = 7,
    lfc = 8,
    scalar = 9,
    updraft_helicity = 10,
    swath_wind = 11,
    swath_vorticity = 12,
    swath_pressure = 13,
    swath_helicity = 14,
};

inline constexpr std::size_t product_kind_count = 15;

struct ProductKindRow {
    std::string_view product;   // the --product name
    std::string_view title;     // drawn after "KZ3 "
    bool shows_column_maximum;  // else the plane at --level
    // Legend range of the panel; the scalar kind takes its range from the plane instead.
    double legend_lo, legend_hi;
    std::string_view unit;  // legend text only: fields are displayed as stored
};

const ProductKindRow& product_kind_row(ProductKind kind);

// The kind named exactly `product`; the command line admits no other single-field name, and
// any other would be shown as a scalar field.
ProductKind product_kind_of(std::string_view product);
