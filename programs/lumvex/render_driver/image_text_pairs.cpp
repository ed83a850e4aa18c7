/*
 * Builds the PNG text pairs that label a rendered image. First come twelve fixed pairs taken from
 * the options, the selected record and the per-plane finite ranges. Then come up to two pairs
 * chosen by the product name, and last the contract hash when one was given. finite_ranges_text
 * and joined_fields turn lists into the single strings used as the FiniteRanges and Fields values.
 * Tests read pairs by index, so a new pair belongs after the fixed twelve.
 */
#include "render_driver/image_text_pairs.h"

#include "base/messages.h"

namespace {

// The five products that take the DiagnosticAuthority and DiagnosticClaim pairs. storm-fusion and
// vortex-composite are tested before this, and every other product name adds no product pair.
bool is_diagnostic_product(std::string_view product) {
    return product == "updraft-helicity" || product == "swath-wind" || product == "swath-vorticity" ||
           product == "swath-pressure" || product == "swath-helicity";
}

std::string joined_fields(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& f : fields)
        out.append(out.empty() ? "" : ",").append(f);
    return out;
}

}  // namespace

// Each slot prints as None or as Some((min, max)) through f64_message_text, comma-separated inside
// brackets. An empty span gives "[]", and the range {-4, 58} prints as Some((-4.0, 58.0)).
std::string finite_ranges_text(std::span<const std::optional<FiniteRange>> ranges) {
    std::string out = "[";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) out.append(", ");
        if (!ranges[i]) {
            out.append("None");
            continue;
        }
        out.append("Some((").append(f64_message_text(ranges[i]->min)).append(", ");
        out.append(f64_message_text(ranges[i]->max)).append("))");
    }
    return out + "]";
}

std::vector<PngTextPair> image_text_pairs(const LumvexOptions& options, std::uint64_t selected_record,
                                          std::span<const std::optional<FiniteRange>> ranges) {
    // An absent valid time counts as an evolved snapshot. -0.0 compares equal to 0, so it also
    // classifies as the initialization.
    const bool at_initialization = options.valid_seconds && *options.valid_seconds == 0;
    std::vector<PngTextPair> pairs{
        {"Title", "KZ3 " + options.product},
        {"Model", "KZ3"},
        {"MathAuthority", "CM1 r21.1-derived mathematics"},
        {"Renderer", lumvex_interface_name},
        {"Source", path_display(options.input)},
        {"Fields", joined_fields(options.fields)},
        {"Record", std::to_string(selected_record)},
        {"Grid", std::to_string(options.nx) + "x" + std::to_string(options.ny) + "x" + std::to_string(options.nz)},
        {"FiniteRanges", finite_ranges_text(ranges)},
        {"Visualization",
         "bilinear cell-center reconstruction with 2x2 supersampling; visualization-only; source arrays unchanged; "
         "finite samples remain within local source extrema"},
        {"StateClassification", at_initialization ? "initialization; not tornado; not forecast"
                                                  : "evolved snapshot; diagnostic fields; no tornado detection"},
        {"Claim",
         "real KZ3 state; no synthetic atmospheric input, vortex insertion, tornado detection, or source-array "
         "mutation; interpolation and colour compositing are visualization-only"},
    };
    // At most one of these branches runs, so with the optional hash the result has 12 to 15 pairs.
    if (options.product == "storm-fusion") {
        pairs.push_back({"FusionMapping",
                         "fixed physical channels: reflectivity -10..35 dBZ green; positive updraft 0..8 m/s cyan; "
                         "signed vertical vorticity +/-0.010 s-1 blue/red; no per-frame normalization"});
    } else if (options.product == "vortex-composite") {
        pairs.push_back({"CompositeMapping",
                         "fixed physical channels: reflectivity -10..50 dBZ green/yellow; positive updraft 0..30 m/s "
                         "cyan; signed vertical vorticity +/-0.025 s-1 blue/red; no per-frame normalization"});
    } else if (is_diagnostic_product(options.product)) {
        pairs.push_back({"DiagnosticAuthority",
                         "CM1 r21.1 src/misclibs.F:1417-1532 calcuh (2-5 km AGL updraft helicity) and "
                         "src/solve3.F:855-1136 the lowest-model-level running swaths; colour bounds are fixed "
                         "physical scales, not per-frame normalization"});
        pairs.push_back({"DiagnosticClaim",
                         "a rendered CM1 diagnostic field; updraft helicity is a mesocyclone proxy, not a tornado "
                         "detection, and a surface swath is a running extremum over the whole run whose wind colour "
                         "is not an EF rating"});
    }
    // Pushed last, so whenever a hash is given it is the final pair.
    if (options.contract_sha256) pairs.push_back({"ForecastContractSHA256", *options.contract_sha256});
    return pairs;
}
