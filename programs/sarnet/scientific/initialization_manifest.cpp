/*
 * Renders the initialization directory's manifest as JSON text by string concatenation. It writes
 * a fixed header of schema, claim limit, profile, grid dimensions, spacing and contracts, then the
 * source anchors, then one single-line object per array entry in the order given, then a fixed
 * deferred list. member passes each value through unchanged, so every caller decides whether a
 * value is quoted text or raw JSON. Nothing is escaped, so every inserted string must avoid quotes
 * and backslashes.
 */
#include <string>

#include "scientific/initialization_directory.h"

// Emitted verbatim as claim_limit; quote adds no escaping, so this text must stay free of quotes
// and backslashes for the output to remain valid JSON.
const std::string_view scientific_claim_limit =
    "CM1 r21.1 flat-grid, isnd=5, iwnd=2 with moving frame, iinit=1, ibalance=0 initialization through the first "
    "nonrestart GETSET call for the sealed 120x120x40 product profile; no timestep, forecast, restart, CUDA, "
    "terrain, alternate namelist, or cross-platform libm bit-identity claim";

namespace {

// Written in this order as the anchors array under source_authority, each quoted without escaping.
constexpr std::string_view source_anchors[] = {
    "run/config_files/supercell/namelist.input:27-30,44-47,53-57,64-81,99-100 (sealed inputs)",
    "src/constants.F:111-158 (default thermodynamic constants)",
    "src/param.F:6640-6695,7327-7408,7695-7745,7789-7812 (flat centered grid)",
    "src/base.F:359-450 (isnd=5 WK sounding)",
    "src/base.F:2041-2193,3204-3212 (base fills and reciprocals)",
    "src/base.F:2317-2360,2660-2718 (iwnd=2 and moving-frame fills)",
    "src/bc.F:528-934,1467-1711 (staggered open-boundary bands)",
    "src/comm.F:6511-6881 (MPI/global diagonal-corner semantics)",
    "src/init3d.F:204-223,280-324,445-482,1733-1743 (initial carriers and bubble)",
    "src/init3d.F:2140-2333 (GETSET fills and carrier copies)",
    "src/cm1.F:2390-2403,2660-2743,2884-2907 (call cadence and observation point)",
};

// Every inserted text is plain ASCII without quotes or backslashes, so none is escaped.
std::string quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The value goes in raw: strings must already be quoted, while numbers, arrays, objects and null
// are passed as their JSON text.
std::string member(std::string_view key, std::string_view value) { return quote(key) + ": " + std::string(value); }

// Pairs become nested two-element arrays, e.g. {{-2, 123}, {0, 41}} gives [[-2, 123], [0, 41]]; an
// empty list gives [].
std::string bounds_text(const std::vector<std::pair<std::int32_t, std::int32_t>>& bounds) {
    std::string out = "[";
    for (std::size_t n = 0; n < bounds.size(); ++n) {
        if (n != 0) out += ", ";
        out += "[" + std::to_string(bounds[n].first) + ", " + std::to_string(bounds[n].second) + "]";
    }
    return out + "]";
}

std::string shape_text(const std::vector<std::uint64_t>& shape) {
    std::string out = "[";
    for (std::size_t n = 0; n < shape.size(); ++n) {
        if (n != 0) out += ", ";
        out += std::to_string(shape[n]);
    }
    return out + "]";
}

// One array entry on one line, members in their fixed order.
std::string entry_line(const ManifestArrayEntry& e) {
    std::string line = "{" + member("name", quote(e.name));
    line += ", " + member("family", quote(e.family));
    line += ", " + member("stagger", quote(e.stagger));
    line += ", " + member("axes", quote(e.axes));
    line += ", " + member("bounds", bounds_text(e.bounds));
    line += ", " + member("shape", shape_text(e.shape));
    line += ", " + member("dtype", quote("<f4"));
    line += ", " + member("path", quote(e.path));
    line += ", " + member("nbytes", std::to_string(e.nbytes));
    line += ", " + member("sha256", quote(e.sha256));
    // An absent native reference path is written as null, whereas an absent location drops its
    // member entirely.
    line += ", " + member("native_reference_path", e.native_reference_path ? quote(*e.native_reference_path) : "null");
    if (e.location) line += ", " + member("location", quote(*e.location));
    return line + "}";
}

}  // namespace

std::string initialization_manifest_text(std::span<const ManifestArrayEntry> entries) {
    std::string t = "{\n";
    t += "  " + member("schema", quote("nimbrel-cm1.sealed-scientific-initialization/v1")) + ",\n";
    t += "  " + member("claim_limit", quote(scientific_claim_limit)) + ",\n";
    t += "  " + member("profile", quote("sealed-product-120x120x40/v1")) + ",\n";
    t += "  " + member("dimensions", "{\"nx\": 120, \"ny\": 120, \"nz\": 40}") + ",\n";
    t += "  " + member("spacing_m", "[1000.0, 1000.0, 500.0]") + ",\n";
    t += "  " +
         member("binary_contract",
                quote("raw f32 little-endian; fields use Fortran storage order (i fastest, then j, then k)")) +
         ",\n";
    t += "  " +
         member("coordinate_contract",
                quote("flat-grid 1-D source reductions; field arrays retain complete native allocation bounds")) +
         ",\n";
    // member writes only the opening brace; the matching close brace is written by hand after the
    // anchors, so the two must be kept in step.
    t += "  " + member("source_authority", "{") + "\n";
    t += "    " + member("model", quote("CM1 r21.1")) + ",\n";
    t += "    " + member("anchors", "[") + "\n";
    // A comma follows every element but the last so the array stays valid JSON; the entries loop
    // below uses the same rule, and an empty entry list yields an empty array.
    for (std::size_t n = 0; n < std::size(source_anchors); ++n) {
        t += "      " + quote(source_anchors[n]) + (n + 1 < std::size(source_anchors) ? ",\n" : "\n");
    }
    t += "    ]\n";
    t += "  },\n";
    t += "  " + member("arrays", "[") + "\n";
    for (std::size_t n = 0; n < entries.size(); ++n) {
        t += "    " + entry_line(entries[n]) + (n + 1 < entries.size() ? ",\n" : "\n");
    }
    t += "  ],\n";
    // Last member of the top-level object, hence no trailing comma.
    t += "  " +
         member("deferred", "[\"moisture carrier families\", \"TKE\", \"derived rho/rr/rf/prs/ppx diagnostics\"]") +
         "\n";
    t += "}\n";
    return t;
}
