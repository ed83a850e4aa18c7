/*
 * Maps a profile and a crop extent to the list of float32 carriers a checkpoint holds. It starts
 * from one fixed table of 41 rows that gives each carrier's name, texts, stagger, shape class and
 * the profiles it belongs to. carrier_declarations walks the rows in table order and skips those
 * outside the profile. For each kept row it resolves the family-prefixed and packed texts from
 * profile_row and derives the shape from the crop extent and the profile's species count. A
 * profile other than morrison and thompson_aerosol keeps 37 rows; each of those two keeps 39.
 */
#include "kz3_checkpoint/carrier_table.h"

#include <array>
#include <limits>

namespace {

// plain rows use meaning as is. family_prefixed rows append meaning to the profile's family name.
// The two packed kinds take their text from the profile.
enum class MeaningKind : std::uint8_t { plain, family_prefixed, packed_current, packed_a };
// Four rows are scoped: component.effr and component.nc to morrison, and component.nifa2d and
// component.nwfa2d to thompson_aerosol.
enum class ProfileScope : std::uint8_t { all, morrison_only, thompson_aerosol_only };

struct CarrierRow {
    std::string_view name;
    MeaningKind meaning_kind;
    std::string_view meaning;  // plain text, or the part after the family name
    std::string_view units;    // empty for the packed carriers: their units follow the profile
    std::string_view stagger;
    ShapeClass shape_class;
    ProfileScope scope;
};

// The leading space separates the text from the family name it is appended to.
constexpr std::string_view volume_text = " persistent volume carrier";
constexpr std::string_view surface_text = " persistent surface carrier";
constexpr std::string_view held_text = " recaptured held tendency";
constexpr std::string_view radiation = "padded all-open radiation history";
constexpr std::string_view plane_stagger = "lateral boundary plane with source-valid halo";

using enum MeaningKind;
using enum ShapeClass;
using enum ProfileScope;

// In name byte order, which is the contract order.
constexpr std::array<CarrierRow, 41> carrier_rows{{
    {"closure.tkea", plain, "prognostic Deardorff TKE A carrier", "m2 s-2", "z face", z_face, all},
    {"component.effc", family_prefixed, volume_text, "m", "scalar", cell, all},
    {"component.effi", family_prefixed, volume_text, "m", "scalar", cell, all},
    {"component.effr", family_prefixed, volume_text, "m", "scalar", cell, morrison_only},
    {"component.effs", family_prefixed, volume_text, "m", "scalar", cell, all},
    {"component.h_diabatic", family_prefixed, volume_text, "K s-1", "scalar", cell, all},
    {"component.mp_graupelnc", family_prefixed, surface_text, "mm", "surface", surface, all},
    {"component.mp_graupelncv", family_prefixed, surface_text, "mm", "surface", surface, all},
    {"component.mp_rainnc", family_prefixed, surface_text, "mm", "surface", surface, all},
    {"component.mp_rainncv", family_prefixed, surface_text, "mm", "surface", surface, all},
    {"component.mp_snownc", family_prefixed, surface_text, "mm", "surface", surface, all},
    {"component.mp_snowncv", family_prefixed, surface_text, "mm", "surface", surface, all},
    {"component.mp_sr", family_prefixed, surface_text, "1", "surface", surface, all},
    {"component.nc", family_prefixed, volume_text, "kg-1", "scalar", cell, morrison_only},
    {"component.nifa2d", family_prefixed, volume_text, "m", "scalar", cell, thompson_aerosol_only},
    {"component.nwfa2d", family_prefixed, volume_text, "m", "scalar", cell, thompson_aerosol_only},
    {"held.qcten", family_prefixed, held_text, "kg kg-1 s-1", "scalar", cell, all},
    {"held.qpten", family_prefixed, held_text, "s-1", "scalar", cell, all},
    {"held.qtten", family_prefixed, held_text, "K s-1", "scalar", cell, all},
    {"held.qvten", family_prefixed, held_text, "kg kg-1 s-1", "scalar", cell, all},
    {"pp3d", plain, "current Exner perturbation", "1", "scalar", cell, all},
    {"ppi", plain, "Exner perturbation A carrier", "1", "scalar", cell, all},
    {"ppx", plain, "held pressure helper", "model-specific", "scalar", cell, all},
    {"prs", plain, "diagnostic pressure", "Pa", "scalar", cell, all},
    {"q3d", packed_current, "", "", "species,scalar", packed, all},
    {"qa", packed_a, "", "", "species,scalar", packed, all},
    {"radbce", plain, radiation, "varies", plane_stagger, west_east_plane, all},
    {"radbcn", plain, radiation, "varies", plane_stagger, south_north_plane, all},
    {"radbcs", plain, radiation, "varies", plane_stagger, south_north_plane, all},
    {"radbcw", plain, radiation, "varies", plane_stagger, west_east_plane, all},
    {"rf", plain, "interface density factor", "model-specific", "z face", z_face, all},
    {"rho", plain, "diagnostic density", "kg m-3", "scalar", cell, all},
    {"rr", plain, "reciprocal density", "m3 kg-1", "scalar", cell, all},
    {"th3d", plain, "current theta perturbation", "K", "scalar", cell, all},
    {"tha", plain, "theta perturbation A carrier", "K", "scalar", cell, all},
    {"u3d", plain, "current zonal velocity", "m s-1", "x face", x_face, all},
    {"ua", plain, "zonal velocity A carrier", "m s-1", "x face", x_face, all},
    {"v3d", plain, "current meridional velocity", "m s-1", "y face", y_face, all},
    {"va", plain, "meridional velocity A carrier", "m s-1", "y face", y_face, all},
    {"w3d", plain, "current vertical velocity", "m s-1", "z face", z_face, all},
    {"wa", plain, "vertical velocity A carrier", "m s-1", "z face", z_face, all},
}};

// The return after the switch is reached only for a scope value outside the enum; such a row is
// dropped.
bool row_in_profile(const CarrierRow& row, CheckpointProfile profile) {
    switch (row.scope) {
        case all:
            return true;
        case morrison_only:
            return profile == CheckpointProfile::morrison;
        case thompson_aerosol_only:
            return profile == CheckpointProfile::thompson_aerosol;
    }
    return false;
}

// The packed texts only tell profile 0 apart from the others; they do not follow the row
// count of profiles 2 to 4, and the pinned contract digests cover them as they stand.
std::string row_meaning(const CarrierRow& row, CheckpointProfile profile) {
    // Only wsm6 takes the six-species texts; every other profile gets the ten-scalar texts.
    const bool is_six_species = profile == CheckpointProfile::wsm6;
    switch (row.meaning_kind) {
        case plain:
            return std::string(row.meaning);
        case family_prefixed:
            // For example, row component.effc under a profile whose family name is F reads "F
            // persistent volume carrier".
            return std::string(profile_row(profile).family_name) + std::string(row.meaning);
        case packed_current:
            return is_six_species ? "packed six-species current carrier"
                                  : "packed ten-scalar current carrier: six mass mixing ratios then four number "
                                    "concentrations";
        case packed_a:
            return is_six_species
                       ? "packed six-species A carrier"
                       : "packed ten-scalar A carrier: six mass mixing ratios then four number concentrations";
    }
    return {};
}

std::string row_units(const CarrierRow& row, CheckpointProfile profile) {
    // Only q3d and qa have empty units in the table, so only they take the profile-dependent text.
    if (!row.units.empty()) return std::string(row.units);
    return profile == CheckpointProfile::wsm6 ? "kg kg-1" : "kg kg-1 (rows 1-6), kg-1 (rows 7-10)";
}

// The vertical extent is always source_nz, so a crop never cuts levels. Each staggered axis gains
// one point; for a 300 x 300 crop, x_face is {75, 300, 301} and z_face is {76, 300, 300}.
std::vector<std::uint64_t> class_shape(ShapeClass shape_class, std::uint64_t rows, std::uint64_t ny, std::uint64_t nx) {
    switch (shape_class) {
        case cell:
            return {source_nz, ny, nx};
        case x_face:
            return {source_nz, ny, nx + 1};
        case y_face:
            return {source_nz, ny + 1, nx};
        case z_face:
            return {source_nz + 1, ny, nx};
        case packed:
            // The packed carriers put the profile's species count on the slowest axis ahead of the
            // cell shape.
            return {rows, source_nz, ny, nx};
        case surface:
            return {ny, nx};
        case west_east_plane:
            // The boundary planes are two-dimensional. A west or east plane runs along the rows
            // and a south or north plane along the columns; for 300 rows, a west_east_plane is
            // {77, 306}.
            return {source_nz + 2, ny + 6};
        case south_north_plane:
            return {source_nz + 2, nx + 6};
    }
    return {};
}

}  // namespace

std::vector<CarrierDeclaration> carrier_declarations(CheckpointProfile profile, std::uint64_t ny, std::uint64_t nx) {
    // rows sizes the packed carriers; it is the length of the profile's species_order.
    const std::uint64_t rows = profile_row(profile).species_order.size();
    std::vector<CarrierDeclaration> carriers;
    // 41 is an upper bound; the scoped rows a profile leaves out only shrink the list.
    carriers.reserve(carrier_rows.size());
    for (const CarrierRow& row : carrier_rows) {
        if (!row_in_profile(row, profile)) continue;
        carriers.push_back({std::string(row.name), row_meaning(row, profile), row_units(row, profile),
                            std::string(row.stagger), class_shape(row.shape_class, rows, ny, nx)});
    }
    return carriers;
}
