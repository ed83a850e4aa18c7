#include "lumvex_cli/lumvex_cli.h"

#include <cmath>
#include <set>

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

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// How a flag reads its value: the argument's bytes (a path), its text with invalid UTF-8
// replaced by U+FFFD, or a number read from that text.
enum class FlagKind : std::uint8_t { path, text, count, seconds };

// A value as its flag's kind read it; only the member of that kind is set.
struct FlagValue {
    std::string text;
    std::uint64_t count = 0;
    double seconds = 0;
};

struct Flag {
    std::string_view name;
    FlagKind kind;
    void (*store)(LumvexOptions&, FlagValue&&);
};

// A later pair replaces an earlier one, except --field, which adds a field.
constexpr Flag flags[] = {
    {"--input", FlagKind::path, [](LumvexOptions& o, FlagValue&& v) { o.input = std::move(v.text); }},
    {"--output", FlagKind::path, [](LumvexOptions& o, FlagValue&& v) { o.output = std::move(v.text); }},
    {"--decoder", FlagKind::path, [](LumvexOptions& o, FlagValue&& v) { o.decoder = std::move(v.text); }},
    {"--format", FlagKind::text, [](LumvexOptions& o, FlagValue&& v) { o.format = ascii_lower(std::move(v.text)); }},
    {"--contract-sha256", FlagKind::text,
     [](LumvexOptions& o, FlagValue&& v) { o.contract_sha256 = std::move(v.text); }},
    {"--product", FlagKind::text, [](LumvexOptions& o, FlagValue&& v) { o.product = std::move(v.text); }},
    {"--field", FlagKind::text, [](LumvexOptions& o, FlagValue&& v) { o.fields.push_back(std::move(v.text)); }},
    {"--label", FlagKind::text, [](LumvexOptions& o, FlagValue&& v) { o.label = std::move(v.text); }},
    {"--valid-seconds", FlagKind::seconds, [](LumvexOptions& o, FlagValue&& v) { o.valid_seconds = v.seconds; }},
    {"--nx", FlagKind::count, [](LumvexOptions& o, FlagValue&& v) { o.nx = v.count; }},
    {"--ny", FlagKind::count, [](LumvexOptions& o, FlagValue&& v) { o.ny = v.count; }},
    {"--nz", FlagKind::count, [](LumvexOptions& o, FlagValue&& v) { o.nz = v.count; }},
    {"--record", FlagKind::count, [](LumvexOptions& o, FlagValue&& v) { o.record = v.count; }},
    {"--level", FlagKind::count, [](LumvexOptions& o, FlagValue&& v) { o.level = v.count; }},
};

// The names of the flags the loop has read (the table's own texts).
using SeenFlags = std::set<std::string_view>;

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

// The value as the flag's kind reads it; `raw` is the argument's bytes.
Result<FlagValue> read_flag_value(const Flag& flag, std::string_view raw) {
    FlagValue value;
    if (flag.kind == FlagKind::path) {
        value.text = std::string(raw);
        return value;
    }
    value.text = path_display(raw);
    if (flag.kind == FlagKind::count) {
        const Result<std::uint64_t> count = parse_count(flag.name, value.text);
        if (!count) return fail(count.error());
        value.count = *count;
    } else if (flag.kind == FlagKind::seconds) {
        const Result<double> seconds = parse_valid_seconds(value.text);
        if (!seconds) return fail(seconds.error());
        value.seconds = *seconds;
    }
    return value;
}

const Flag* find_flag(std::string_view name) {
    for (const Flag& flag : flags) {
        if (flag.name == name) return &flag;
    }
    return nullptr;
}

// Which --format goes with which of --decoder and --contract-sha256. Within a format a
// missing or refused --decoder is reported before anything about the digest, and a missing
// digest before a malformed one; a format outside the four is refused only after all four
// were tried.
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
Result<LumvexOptions> check_options(LumvexOptions o, const SeenFlags& seen) {
    // Presence first, in this order; the other flags have defaults.
    for (const std::string_view required : {"--input", "--output", "--product", "--nx", "--ny"}) {
        if (!seen.contains(required)) return fail("missing " + std::string(required));
    }
    if (o.nx == 0 || o.ny == 0 || o.nz == 0) return fail("--nx/--ny/--nz must each be at least 1");
    // The format and its companions are judged before the product is looked up.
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
    // Last, against the final --nz, whichever order the two flags came in.
    if (o.level >= o.nz) return fail("--level " + std::to_string(o.level) + " is outside nz=" + std::to_string(o.nz));
    return o;
}

}  // namespace

std::string_view lumvex_usage_text() { return usage_text; }

Result<LumvexCommand> parse_lumvex_args(std::span<const std::string_view> args) {
    LumvexOptions options;
    SeenFlags seen;
    for (std::size_t at = 0; at < args.size(); at += 2) {
        const std::string name = path_display(args[at]);
        if (name == "-h" || name == "--help") return LumvexCommand{LumvexRequest::help, {}};
        if (name == "--abi") return LumvexCommand{LumvexRequest::abi, {}};
        if (at + 1 == args.size()) return fail(display_word(name) + " needs a value\n" + std::string(usage_text));
        const Flag* flag = find_flag(name);
        if (flag == nullptr) return fail("unknown argument " + quoted(name) + "\n" + std::string(usage_text));
        // A value is read where it stands, so a bad one wins over a later --help.
        Result<FlagValue> value = read_flag_value(*flag, args[at + 1]);
        if (!value) return fail(value.error());
        flag->store(options, std::move(*value));
        seen.insert(flag->name);
    }
    Result<LumvexOptions> checked = check_options(std::move(options), seen);
    if (!checked) return fail(checked.error());
    return LumvexCommand{LumvexRequest::render, std::move(*checked)};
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
