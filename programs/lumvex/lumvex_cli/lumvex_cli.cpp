#include "lumvex_cli/lumvex_cli.h"

#include <cmath>

#include "base/args.h"
#include "base/messages.h"
#include "float_text/float_text.h"
#include "render_driver/render_history.h"

namespace {

constexpr std::string_view usage_text =
    "usage: lumvex --input HISTORY --format netcdf|grads|cm1fhs|cm1fcp [--decoder QORVEL] [--contract-sha256 SHA256] "
    "--output IMAGE.png --product PRODUCT --field NAME [--field NAME ...] --nx N --ny N [--nz N] [--record N] "
    "[--level K] [--label TEXT] [--valid-seconds S]\n"
    "\n"
    "products: reflectivity | reflectivity-level | updraft | vorticity | cold-pool | scalar | supercell | "
    "vortex-composite | storm-fusion\n"
    "| updraft-helicity | swath-wind | swath-vorticity | swath-pressure | swath-helicity\n"
    "reflectivity is the column maximum (CM1 calccref, misclibs.F:2259-2292); reflectivity-level is --level K of the "
    "same volume; both are painted with the standard NWS dBZ scale\n"
    "supercell, vortex-composite, and storm-fusion require fields in this order: reflectivity, vertical velocity, "
    "vertical vorticity\n"
    "the updraft-helicity and swath-* products take one CM1 output_* surface field (uh, sws, svs, sps, shs) published "
    "with --nz 1 --level 0";

struct ProductRow {
    std::string_view name;
    std::size_t field_count;
};

constexpr ProductRow products[] = {
    {"supercell", 3},
    {"vortex-composite", 3},
    {"storm-fusion", 3},
    {"reflectivity", 1},
    {"reflectivity-level", 1},
    {"updraft", 1},
    {"vorticity", 1},
    {"cold-pool", 1},
    {"scalar", 1},
    {"updraft-helicity", 1},
    {"swath-wind", 1},
    {"swath-vorticity", 1},
    {"swath-pressure", 1},
    {"swath-helicity", 1},
    {"cape", 1},
    {"cin", 1},
    {"lcl", 1},
    {"lfc", 1},
};

// What the argument loop has seen; the checks after the loop turn it into LumvexOptions.
struct SeenOptions {
    std::optional<std::string> input, output, product;
    bool has_nx = false, has_ny = false;
    LumvexOptions options;
};

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

Result<std::uint64_t> parse_count(std::string_view option, std::string_view value) {
    // The shared reader has the same grammar; only the refusal is lumvex's own.
    const Result<std::uint64_t> parsed = parse_u64_arg(option, value);
    if (!parsed) return fail(std::string(option) + " needs a non-negative integer");
    return *parsed;
}

Result<double> parse_valid_seconds(std::string_view value) {
    const std::optional<double> parsed = parse_decimal_f64(value);
    if (!parsed) return fail("--valid-seconds needs a finite number");
    if (!std::isfinite(*parsed) || *parsed < 0) return fail("--valid-seconds needs a finite non-negative number");
    return *parsed;
}

// Stores one option's value; `raw` is the argument's bytes, `text` its lossy UTF-8 form.
Result<void> store_option(SeenOptions& seen, std::string_view name, std::string_view raw, std::string text) {
    LumvexOptions& o = seen.options;
    if (name == "--input")
        seen.input = std::string(raw);
    else if (name == "--output")
        seen.output = std::string(raw);
    else if (name == "--decoder")
        o.decoder = std::string(raw);
    else if (name == "--format")
        o.format = ascii_lower(std::move(text));
    else if (name == "--contract-sha256")
        o.contract_sha256 = std::move(text);
    else if (name == "--product")
        seen.product = std::move(text);
    else if (name == "--field")
        o.fields.push_back(std::move(text));
    else if (name == "--label")
        o.label = std::move(text);
    else if (name == "--valid-seconds") {
        const Result<double> seconds = parse_valid_seconds(text);
        if (!seconds) return fail(seconds.error());
        o.valid_seconds = *seconds;
    } else if (name == "--nx" || name == "--ny" || name == "--nz" || name == "--record" || name == "--level") {
        const Result<std::uint64_t> count = parse_count(name, text);
        if (!count) return fail(count.error());
        if (name == "--nx") {
            o.nx = *count;
            seen.has_nx = true;
        } else if (name == "--ny") {
            o.ny = *count;
            seen.has_ny = true;
        } else if (name == "--nz") {
            o.nz = *count;
        } else if (name == "--record") {
            o.record = *count;
        } else {
            o.level = *count;
        }
    } else {
        return fail("unknown argument " + quoted(name) + "\n" + std::string(usage_text));
    }
    return {};
}

Result<void> check_format(const LumvexOptions& o) {
    constexpr std::string_view stray_contract = "--contract-sha256 is accepted only with --format cm1fhs or cm1fcp";
    if (o.format == "grads") {
        if (o.contract_sha256) return fail(std::string(stray_contract));
        return {};
    }
    if (o.format == "netcdf") {
        if (!o.decoder) return fail("--format netcdf requires --decoder QORVEL");
        if (o.contract_sha256) return fail(std::string(stray_contract));
        return {};
    }
    if (o.format == "cm1fhs" || o.format == "cm1fcp") {
        if (o.decoder) return fail("--format cm1fhs/cm1fcp reads Vorn state directly and refuses --decoder");
        if (!o.contract_sha256)
            return fail("--format cm1fhs/cm1fcp requires an independently sourced --contract-sha256");
        if (!is_sha256_hex(*o.contract_sha256))
            return fail("--contract-sha256 must be 64 lowercase hexadecimal characters");
        return {};
    }
    return fail("unknown --format " + quoted(o.format) + "; expected netcdf, grads, cm1fhs, or cm1fcp");
}

// The checks after the loop, in their fixed order; the first that fails is the refusal.
Result<LumvexOptions> check_options(SeenOptions seen) {
    LumvexOptions& o = seen.options;
    if (!seen.input) return fail("missing --input");
    if (!seen.output) return fail("missing --output");
    if (!seen.product) return fail("missing --product");
    if (!seen.has_nx) return fail("missing --nx");
    if (!seen.has_ny) return fail("missing --ny");
    o.input = std::move(*seen.input);
    o.output = std::move(*seen.output);
    o.product = std::move(*seen.product);
    if (o.nx == 0 || o.ny == 0 || o.nz == 0) return fail("--nx/--ny/--nz must each be at least 1");
    if (const Result<void> format = check_format(o); !format) return fail(format.error());
    const ProductRow* product = nullptr;
    for (const ProductRow& row : products) {
        if (row.name == o.product) product = &row;
    }
    // The count is checked before the name, so an unknown product counts as a one-field one.
    const std::size_t wanted = product != nullptr ? product->field_count : 1;
    if (o.fields.size() != wanted) {
        return fail("product " + quoted(o.product) + " needs exactly " + std::to_string(wanted) +
                    " --field value(s), got " + std::to_string(o.fields.size()));
    }
    if (product == nullptr) return fail("unknown product " + quoted(o.product));
    if (o.level >= o.nz) return fail("--level " + std::to_string(o.level) + " is outside nz=" + std::to_string(o.nz));
    return std::move(o);
}

}  // namespace

std::string_view lumvex_usage_text() { return usage_text; }

Result<LumvexCommand> parse_lumvex_args(std::span<const std::string_view> args) {
    SeenOptions seen;
    for (std::size_t at = 0; at < args.size(); at += 2) {
        const std::string name = path_display(args[at]);
        if (name == "-h" || name == "--help") return LumvexCommand{LumvexRequest::help, {}};
        if (name == "--abi") return LumvexCommand{LumvexRequest::abi, {}};
        if (at + 1 == args.size()) return fail(name + " needs a value\n" + std::string(usage_text));
        // A value is parsed where it stands, so a bad one wins over a later --help.
        const Result<void> stored = store_option(seen, name, args[at + 1], path_display(args[at + 1]));
        if (!stored) return fail(stored.error());
    }
    Result<LumvexOptions> options = check_options(std::move(seen));
    if (!options) return fail(options.error());
    return LumvexCommand{LumvexRequest::render, std::move(*options)};
}

Result<std::string> run_lumvex(std::span<const std::string_view> args) {
    Result<LumvexCommand> command = parse_lumvex_args(args);
    if (!command) return fail(command.error());
    if (command->request == LumvexRequest::help) return std::string(usage_text) + "\n";
    if (command->request == LumvexRequest::abi) return std::string(lumvex_interface_name) + "\n";
    Result<std::string> line = render_history(command->options);
    if (!line) return fail(line.error());
    return *line + "\n";
}
