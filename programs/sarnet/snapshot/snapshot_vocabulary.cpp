// The two snapshot kinds and the words that describe each array.
#include <utility>

#include "deployment/pins.h"
#include "snapshot/snapshot_container.h"

namespace {

// Eight bytes of magic with a trailing NUL, then the kind word, schema, capability and fixed
// descriptive texts; the reader compares the magic, schema and capability against a file.
constexpr SnapshotKindInfo checkpoint_info = {
    {'C', 'M', '1', 'C', 'K', 'P', '1', '\0'},
    "checkpoint",
    "nimbrel-cm1.checkpoint/startup-post-getset-v1",
    "startup-post-getset-state-only",
    "exact Vorn scientific-initializer state at the first nonrestart post-GETSET startup boundary; no forecast "
    "timestep, mid-step state, moisture carriers, TKE/SGS, derived rho/rr/rf/prs/ppx, tendencies, "
    "radiative-boundary history, component persistence, scheduler clocks, uninterrupted/resumed identity, CUDA, or "
    "product-restart claim",
    "coordinate-complete-allocation",
    "complete-allocation",
    ".cm1ckpt",
};

// The history magic differs from the checkpoint one, so a file of one kind is refused when read as
// the other.
constexpr SnapshotKindInfo history_info = {
    {'C', 'M', '1', 'H', 'S', 'T', '1', '\0'},
    "history",
    "nimbrel-cm1.history/post-getset-observational-v1",
    "observational-post-getset-history-only",
    "observational physical-domain slice of the Vorn scientific initializer at model time zero; no forecast "
    "trajectory, halos, restart semantics, NetCDF compatibility, moisture, closure, precipitation, reflectivity, "
    "CUDA, or weather-render claim",
    "coordinate-physical-domain",
    "observational-physical-domain",
    ".cm1hist",
};

struct CoordinateWords {
    std::string_view name, meaning, stagger;
};
// Looked up by name in a linear scan, first match winning; all six coordinates share the unit "m".
constexpr CoordinateWords coordinate_words[] = {
    {"xh", "x mass-point coordinate", "x_mass"},
    {"xf", "x face coordinate", "x_face"},
    {"yh", "y mass-point coordinate", "y_mass"},
    {"yf", "y face coordinate", "y_face"},
    {"zh", "geometric mass-level height", "z_mass_flat_reduction"},
    {"zf", "geometric interface height", "z_face_flat_reduction"},
};

struct FieldWords {
    std::string_view name, meaning, units;
};
// A name absent from this table gets "unknown scientific field" and "unknown" units rather than an
// error.
constexpr FieldWords field_words[] = {
    {"pi0", "base nondimensional Exner pressure", "1"},
    {"prs0", "base pressure", "Pa"},
    {"rho0", "base dry-air density", "kg m-3"},
    {"thv0", "base virtual potential temperature", "K"},
    {"th0", "base potential temperature", "K"},
    {"rth0", "reciprocal base potential temperature", "K-1"},
    {"qv0", "base water-vapor mixing ratio", "kg kg-1"},
    {"u0", "base zonal wind", "m s-1"},
    {"v0", "base meridional wind", "m s-1"},
    {"ua", "zonal velocity A time-level carrier", "m s-1"},
    {"u3d", "current zonal velocity", "m s-1"},
    {"va", "meridional velocity A time-level carrier", "m s-1"},
    {"v3d", "current meridional velocity", "m s-1"},
    {"wa", "vertical velocity A time-level carrier", "m s-1"},
    {"w3d", "current vertical velocity", "m s-1"},
    {"ppi", "Exner pressure perturbation A carrier", "1"},
    {"pp3d", "current Exner pressure perturbation", "1"},
    {"tha", "potential-temperature perturbation A carrier", "K"},
    {"th3d", "current potential-temperature perturbation", "K"},
};

template <class Table>
const auto* find_words(const Table& table, std::string_view name) {
    for (const auto& row : table) {
        if (row.name == name) return &row;
    }
    // The cast gives the null return the same pointer type as the found row, so the auto return
    // type deduces one type.
    return static_cast<decltype(&table[0])>(nullptr);
}

}  // namespace

const SnapshotKindInfo& snapshot_kind_info(SnapshotKind kind) {
    // Any kind other than history maps to the checkpoint entry.
    return kind == SnapshotKind::history ? history_info : checkpoint_info;
}

// The authority digest comes from the deployment pin table, which the reader requires in
// header.authority_sha256.
std::string_view snapshot_authority_sha256() { return deployment_pins::sarnet_sealed_authority_sha256; }

std::string_view coordinate_meaning(std::string_view name) {
    const CoordinateWords* row = find_words(coordinate_words, name);
    return row ? row->meaning : "unknown coordinate";
}

std::string_view coordinate_stagger(std::string_view name) {
    const CoordinateWords* row = find_words(coordinate_words, name);
    return row ? row->stagger : "unknown";
}

std::string_view coordinate_units(std::string_view name) {
    // Only a known coordinate name gets "m"; any other name gets "unknown".
    return find_words(coordinate_words, name) ? "m" : "unknown";
}

std::string_view field_meaning(std::string_view name) {
    const FieldWords* row = find_words(field_words, name);
    return row ? row->meaning : "unknown scientific field";
}

std::string_view field_units(std::string_view name) {
    const FieldWords* row = find_words(field_words, name);
    return row ? row->units : "unknown";
}
