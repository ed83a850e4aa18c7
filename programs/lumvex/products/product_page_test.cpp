// Whole pages of every product, rendered by the lumvex program from GrADS history and
// compared pixel for pixel with an independent oracle; the image's texts and sizes end to
// end; GrADS and cdo as peers for the displayed planes' ranges.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "product_kind/product_kind.h"
#include "test_support/test_support.h"

namespace {

// Written into history files as the NaN columns and the all-NaN fields.
constexpr float nan_word = std::numeric_limits<float>::quiet_NaN();

// One field of a history file: every record's words, record 0 first, each record nz x ny x
// nx words (z slowest).
struct HistoryVariable {
    std::string name;
    std::vector<float> words;
};

// Writes NAME.ctl and NAME.bin into the folder: the variables one after another in every
// record, as GrADS lays out a record. Peers need the undef and zdef lines; lumvex skips them.
std::string write_history(const std::filesystem::path& dir, const std::string& name, std::uint64_t nx, std::uint64_t ny,
                          std::uint64_t nz, std::uint64_t records, const std::vector<HistoryVariable>& variables) {
    // The leading ^ makes GrADS look for the data file beside the control file. Each variable is
    // declared with nz levels. The undef and zdef lines are there for GrADS and cdo.
    std::string control = "dset ^" + name + ".bin\nundef -9.99e33\nxdef " + std::to_string(nx) + " linear 0 1\nydef " +
                          std::to_string(ny) + " linear 0 1\nzdef " + std::to_string(nz) + " linear 1 1\ntdef " +
                          std::to_string(records) + " linear 00z01jan2000 1hr\nvars " +
                          std::to_string(variables.size()) + "\n";
    for (const HistoryVariable& v : variables)
        control += v.name + " " + std::to_string(nz) + " 0 " + v.name + "\n";
    write_file_bytes(dir / (name + ".ctl"), control + "endvars\n");
    // One record of one variable is nx * ny * nz words, and the variables follow one another
    // within each record.
    const std::uint64_t slab = nx * ny * nz;
    std::string data;
    for (std::uint64_t t = 0; t < records; ++t) {
        for (const HistoryVariable& v : variables) {
            for (std::uint64_t n = t * slab; n < (t + 1) * slab; ++n) {
                // Each float is written low byte first, whatever the host's byte order.
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(v.words.at(n));
                for (int b = 0; b < 4; ++b)
                    data.push_back(static_cast<char>(bits >> (8 * b)));
            }
        }
    }
    write_file_bytes(dir / (name + ".bin"), data);
    // The control file's path is what --input takes.
    return (dir / (name + ".ctl")).string();
}

// Values over and beyond lo..hi (-10 % to +110 %), varying by cell, level and record so that
// every page shows several colours, clamps at both ends and a different picture per record.
std::vector<float> spread_words(double lo, double hi, std::uint64_t cells, std::uint64_t nz, std::uint64_t records,
                                bool with_nan_column) {
    std::vector<float> words;
    for (std::uint64_t t = 0; t < records; ++t) {
        for (std::uint64_t k = 0; k < nz; ++k) {
            for (std::uint64_t n = 0; n < cells; ++n) {
                // The share is (n*7 + k*3 + t*5) mod 13, scaled to -0.1..1.1. For cell 1, level 0,
                // record 0 it is 7/10 - 0.1 = 0.6; with lo -15 and hi 60 the ends are -22.5 and
                // 67.5.
                const double share = static_cast<double>((n * 7 + k * 3 + t * 5) % 13) / 10.0 - 0.1;
                // Cell 1 is NaN at every level and in every record, which makes a whole NaN
                // column.
                words.push_back(with_nan_column && n == 1 ? nan_word : static_cast<float>(lo + (hi - lo) * share));
            }
        }
    }
    return words;
}

struct FieldFill {
    double lo, hi;
    bool with_nan_column;
    std::optional<float> constant;  // every word this value instead
};

// Without a constant, the word values come from spread_words.
FieldFill spread(double lo, double hi, bool with_nan_column = false) { return {lo, hi, with_nan_column, {}}; }
// A constant fill ignores lo and hi.
FieldFill constant(float value) { return {0, 0, false, value}; }

struct PageCase {
    std::string name, product;
    std::uint64_t nx, ny, nz, level;
    std::vector<FieldFill> fills;
    std::uint64_t records;
    std::optional<std::uint64_t> record;
    std::string label;
    // Passed to --valid-seconds as written, so texts like -0 and 1e-7 reach the program's own
    // parser.
    std::string valid_seconds;  // command-line text, empty for none
};

PageCase page(std::string name, std::string product, std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
              std::uint64_t level, std::vector<FieldFill> fills, std::uint64_t records = 1,
              std::optional<std::uint64_t> record = std::nullopt, std::string label = "",
              std::string valid_seconds = "") {
    return {std::move(name),  std::move(product),      nx, ny, nz, level, std::move(fills), records, record,
            std::move(label), std::move(valid_seconds)};
}

std::vector<PageCase> page_cases() {
    // The storm fields' fills: reflectivity, updraft and vorticity ranges, each with an optional
    // NaN column.
    const FieldFill dbz = spread(-15, 60), dbz_nan = spread(-15, 60, true), w = spread(-5, 35),
                    zeta = spread(-0.03, 0.03), zeta_nan = spread(-0.03, 0.03, true);
    std::vector<PageCase> cases;
    // Every single-field product on one grid with three levels, a NaN column in every other.
    for (std::size_t k = 0; k < product_kind_count; ++k) {
        const ProductKindRow& row = product_kind_row(static_cast<ProductKind>(k));
        const bool is_scalar = row.product == "scalar";
        // The scalar product spans 280..320 rather than its legend range. Every even-numbered kind
        // gets the NaN column.
        const FieldFill fill = spread(is_scalar ? 280.0 : row.legend_lo, is_scalar ? 320.0 : row.legend_hi, k % 2 == 0);
        // Every kind uses a 3 x 2 grid with 3 levels, drawn at level 1.
        cases.push_back(page(std::string(row.product), std::string(row.product), 3, 2, 3, 1, {fill}));
    }
    // The edge cases: one-cell and one-row grids, constant and all-NaN fields, a label with
    // non-ASCII bytes, valid times of 0, -0, 1.5, 600 and 1e-7, several records with and without
    // --record, and NaN columns in each three-field product.
    const std::vector<PageCase> variations = {
        page("reflectivity-1x1", "reflectivity", 1, 1, 1, 0, {constant(35)}),
        page("reflectivity-level-2x1", "reflectivity-level", 2, 1, 2, 0, {dbz}),
        page("reflectivity-all-nan", "reflectivity", 2, 2, 2, 0, {constant(nan_word)}),
        page("updraft-2x2-descending", "updraft", 2, 2, 4, 0, {spread(-9, -1)}),
        page("scalar-sevens", "scalar", 2, 2, 1, 0, {constant(7)}),
        page("scalar-no-finite", "scalar", 2, 1, 1, 0, {constant(nan_word)}),
        page("scalar-1x1", "scalar", 1, 1, 1, 0, {constant(300)}),
        page("vorticity-label", "vorticity", 4, 3, 2, 1, {zeta}, 1, std::nullopt, "storm a, \xc3\xa9!", "1.5"),
        page("cape-initialization", "cape", 2, 2, 1, 0, {spread(0, 6000)}, 1, std::nullopt, "Run A", "0"),
        page("swath-wind-record", "swath-wind", 3, 3, 1, 0, {spread(0, 90)}, 3, 1),
        page("supercell", "supercell", 3, 2, 3, 2, {dbz_nan, w, zeta}),
        page("supercell-1x1", "supercell", 1, 1, 1, 0, {dbz, w, zeta}),
        page("vortex-composite", "vortex-composite", 3, 2, 3, 1, {dbz, w, zeta_nan}),
        page("vortex-composite-2x2", "vortex-composite", 2, 2, 2, 0, {dbz, w, zeta}, 2, std::nullopt, "", "600"),
        page("storm-fusion", "storm-fusion", 3, 2, 3, 0, {dbz_nan, w, zeta}, 2),
        page("storm-fusion-minus-zero", "storm-fusion", 2, 1, 1, 0, {dbz, w, zeta}, 1, std::nullopt, "Run A", "-0"),
        page("storm-fusion-1x1", "storm-fusion", 1, 1, 2, 1, {dbz, w, zeta}, 1, 0, "", "1e-7"),
    };
    cases.insert(cases.end(), variations.begin(), variations.end());
    return cases;
}

// NaN and Infinity are written as bare tokens, which Python's json module reads. %.17g keeps
// enough digits for the double to read back exactly.
std::string json_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Only the quote and the backslash are escaped; every other byte, including the label's non-ASCII
// bytes, is copied as it is.
std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct RenderedCase {
    ProgramRun run;
    std::string json;
};

// Writes the history of a case, runs lumvex on it into NAME.png and returns the run and the
// case as the oracle reads it.
RenderedCase render_case(const std::filesystem::path& dir, const PageCase& c) {
    // Each field has one word per cell, level and record.
    const std::uint64_t cells = c.nx * c.ny;
    std::vector<HistoryVariable> variables;
    const char* names[] = {"dbz", "winterp", "zvort"};
    for (std::size_t f = 0; f < c.fills.size(); ++f) {
        const FieldFill& fill = c.fills[f];
        std::vector<float> words = fill.constant
                                       ? std::vector<float>(cells * c.nz * c.records, *fill.constant)
                                       : spread_words(fill.lo, fill.hi, cells, c.nz, c.records, fill.with_nan_column);
        // A single field is named fld; the three-field products get dbz, winterp and zvort in that
        // order, which is also the order of --field.
        variables.push_back({c.fills.size() == 1 ? "fld" : names[f], std::move(words)});
    }
    const std::string control = write_history(dir, c.name, c.nx, c.ny, c.nz, c.records, variables);
    std::vector<std::string> args{"--input",   control,
                                  "--format",  "grads",
                                  "--output",  (dir / (c.name + ".png")).string(),
                                  "--product", c.product,
                                  "--nx",      std::to_string(c.nx),
                                  "--ny",      std::to_string(c.ny),
                                  "--nz",      std::to_string(c.nz),
                                  "--level",   std::to_string(c.level)};
    for (const HistoryVariable& v : variables)
        args.insert(args.end(), {"--field", v.name});
    if (c.record) args.insert(args.end(), {"--record", std::to_string(*c.record)});
    if (!c.label.empty()) args.insert(args.end(), {"--label", c.label});
    if (!c.valid_seconds.empty()) args.insert(args.end(), {"--valid-seconds", c.valid_seconds});
    RenderedCase out{run_program(program_path("lumvex"), args), ""};
    // With no --record, the last record is the one expected, which the program's output line is
    // checked against.
    const std::uint64_t record = c.record.value_or(c.records - 1);
    const std::uint64_t slab = cells * c.nz;
    std::string volumes;
    // The oracle gets only the selected record's slab of each variable, in the file's z-slowest
    // order.
    for (const HistoryVariable& v : variables) {
        volumes += volumes.empty() ? "[" : ", [";
        for (std::uint64_t n = record * slab; n < (record + 1) * slab; ++n)
            volumes += (n == record * slab ? "" : ", ") + json_number(v.words[n]);
        volumes += "]";
    }
    std::string fields;
    for (const HistoryVariable& v : variables)
        fields += (fields.empty() ? "" : ", ") + json_text(v.name);
    // strtod reads the same text the program got, so -0 reaches the oracle as -0.0 and is written
    // as -0.
    const std::string seconds =
        c.valid_seconds.empty() ? "null" : json_number(std::strtod(c.valid_seconds.c_str(), nullptr));
    out.json = "{\"product\": " + json_text(c.product) + ", \"fields\": [" + fields +
               "], \"nx\": " + std::to_string(c.nx) + ", \"ny\": " + std::to_string(c.ny) +
               ", \"nz\": " + std::to_string(c.nz) + ", \"level\": " + std::to_string(c.level) +
               ", \"label\": " + json_text(c.label) + ", \"valid_seconds\": " + seconds +
               ", \"record\": " + std::to_string(record) + ", \"volumes\": [" + volumes + "]}";
    return out;
}

// Renders every case through the program, writes each case's JSON beside its PNG, then runs the
// oracle script over the folder. The script must print one "ok NAME" line per case. pngcheck then
// validates every PNG file.
TEST(ProductPages, EveryProductEqualsTheOraclePixelForPixel) {
    NIMBREL_REQUIRE_PYTHON();
    const TempDir dir;
    const std::vector<PageCase> cases = page_cases();
    std::vector<std::string> want_lines;
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedCase rendered = render_case(dir.path, c);
        ASSERT_EQ(rendered.run.exit_status, 0) << rendered.run.err;
        const std::uint64_t record = c.record.value_or(c.records - 1);
        // The summary line must name the record the case selected or defaulted to.
        EXPECT_TRUE(rendered.run.out.ends_with("(nimbrel-lumvex/v1, record " + std::to_string(record) + ")\n"))
            << rendered.run.out;
        write_file_bytes(dir / (c.name + ".json"), rendered.json);
        want_lines.push_back("ok " + c.name);
    }
    // Sorted so the check does not depend on the order the cases ran in; the oracle's lines must
    // come in the same sorted order.
    std::sort(want_lines.begin(), want_lines.end());
    std::string want;
    for (const std::string& line : want_lines)
        want += line + "\n";
    const ProgramRun oracle =
        run_python({source_path("programs/lumvex/products/product_page_oracle.py").string(), dir.path.string()});
    // Exit status 77 from the oracle is treated as a skip, unless peers are required, in which
    // case the test fails.
    if (oracle.exit_status == 77) {
        if (peers_required()) FAIL() << oracle.out;
        GTEST_SKIP() << oracle.out;
    }
    EXPECT_EQ(oracle.exit_status, 0) << oracle.out << oracle.err;
    EXPECT_EQ(oracle.out, want);
    NIMBREL_REQUIRE_PEER("pngcheck");
    for (const PageCase& c : cases) {
        const ProgramRun check = run_program(find_on_path("pngcheck"), {(dir / (c.name + ".png")).string()});
        EXPECT_EQ(check.exit_status, 0) << c.name << ": " << check.out;
    }
}

TEST(ProductPages, OneCellOfThreeHundredEndToEnd) {
    const TempDir dir;
    // A one-cell, one-level file. The run leaves out --nz and --level and works in the temporary
    // folder, so the relative input and out/ paths resolve there.
    write_history(dir.path, "h", 1, 1, 1, 1, {{"th", {300.0f}}});
    const ProgramRun run = run_program(program_path("lumvex"),
                                       {"--input", "h.ctl", "--format", "grads", "--output", "out/th.png", "--product",
                                        "scalar", "--field", "th", "--nx", "1", "--ny", "1"},
                                       {}, {}, dir.path);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "rendered 3368156 bytes to out/th.png (nimbrel-lumvex/v1, record 0)\n");
    const std::string png = read_file_bytes(dir / "out/th.png");
    EXPECT_EQ(png.size(), 3368156u);
    const auto pairs = png_text_pairs(png);
    // The PNG must carry 12 text pairs. The title is pair 0 and the finite ranges are pair 8, a
    // one-cell 300 reading as 300.0 to 300.0.
    ASSERT_EQ(pairs.size(), 12u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"Title", "KZ3 scalar"}));
    EXPECT_EQ(pairs[8], (std::pair<std::string, std::string>{"FiniteRanges", "[Some((300.0, 300.0))]"}));
}

// FiniteRanges of the image, as text.
std::string finite_ranges_of(const std::filesystem::path& png) {
    for (const auto& [key, value] : png_text_pairs(read_file_bytes(png))) {
        if (key == "FiniteRanges") return value;
    }
    return "";
}

// Minimum and maximum the two peers print, as numbers.
std::pair<double, double> grads_stat_extent(const std::string& out) {
    // 11 is the length of "Min, Max = ", so the parse starts at the first number.
    const std::size_t at = out.find("Min, Max = ");
    // NaN results never compare equal to the formatted ranges, so a missing line fails the
    // comparison.
    if (at == std::string::npos) return {NAN, NAN};
    std::istringstream in(out.substr(at + 11));
    double lo = NAN, hi = NAN;
    in >> lo >> hi;
    return {lo, hi};
}

std::pair<double, double> cdo_infon_extent(const std::string& out) {
    // The one data line: N : date time level size missing : minimum mean maximum : name
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Skips the header line; the minimum, mean and maximum follow the second " : " separator.
        if (line.find("Minimum") != std::string::npos) continue;
        const std::size_t first = line.find(" : ");
        const std::size_t second = first == std::string::npos ? first : line.find(" : ", first + 3);
        if (second == std::string::npos) continue;
        std::istringstream in(line.substr(second + 3));
        double lo = NAN, mean = NAN, hi = NAN;
        if (in >> lo >> mean >> hi) return {lo, hi};
    }
    return {NAN, NAN};
}

// Values that both peers print exactly: quarters within a few hundred.
std::vector<float> smooth_quarters(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
    std::vector<float> words;
    for (std::uint64_t k = 0; k < nz; ++k) {
        for (std::uint64_t j = 0; j < ny; ++j) {
            for (std::uint64_t i = 0; i < nx; ++i) {
                // A bump peaking at 40 around i = 3, j = 2, lowered by 3 per level and by 2
                // overall, then rounded to a quarter. At the centre of level 0 it gives 38.
                const double bump = 40.0 * std::exp(-((i - 3.0) * (i - 3.0) + (j - 2.0) * (j - 2.0)) / 6.0);
                words.push_back(static_cast<float>(std::round((bump - 3.0 * k - 2.0) * 4) / 4));
            }
        }
    }
    return words;
}

// Each product's FiniteRanges must equal the minimum and maximum that GrADS and cdo compute for
// the same plane. The peers number levels from 1, so lumvex level 2 is z=3 and sellevidx,3. The
// updraft product reduces the column like reflectivity even though its field is dbz.
TEST(ProductPagePeers, GradsAndCdoAgreeWithTheDisplayedRanges) {
    NIMBREL_REQUIRE_PEER("grads");
    NIMBREL_REQUIRE_PEER("cdo");
    const TempDir dir;
    const std::uint64_t nx = 7, ny = 5, nz = 4;
    const std::string control = write_history(dir.path, "h", nx, ny, nz, 1, {{"dbz", smooth_quarters(nx, ny, nz)}});
    const struct {
        std::string product;
        std::uint64_t level;
        std::string grads_expr, cdo_operator;
    } cases[] = {
        {"reflectivity", 0, "max(dbz,z=1,z=4)", "-vertmax"},
        {"updraft", 2, "max(dbz,z=1,z=4)", "-vertmax"},
        {"reflectivity-level", 2, "dbz(z=3)", "-sellevidx,3"},
        {"scalar", 3, "dbz(z=4)", "-sellevidx,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        const std::string out = (dir / (c.product + ".png")).string();
        const ProgramRun run =
            run_program(program_path("lumvex"),
                        {"--input", control, "--format", "grads", "--output", out, "--product", c.product, "--field",
                         "dbz", "--nx", "7", "--ny", "5", "--nz", "4", "--level", std::to_string(c.level)});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        // In stat output mode GrADS prints statistics that include the "Min, Max = " line
        // grads_stat_extent looks for.
        write_file_bytes(dir / "stat.gs",
                         "function main(args)\n'open h.ctl'\n'set gxout stat'\n'set x 1 7'\n"
                         "'set y 1 5'\n'set z 1'\n'd " +
                             c.grads_expr + "'\nsay result\n'quit'\n");
        const ProgramRun grads = run_program(find_on_path("grads"), {"-blc", "run stat.gs"}, {}, {}, dir.path);
        ASSERT_EQ(grads.exit_status, 0) << grads.out << grads.err;
        const auto [grads_lo, grads_hi] = grads_stat_extent(grads.out);
        // cdo reads the GrADS pair through -import_binary, and infon prints the selected level or
        // the vertical maximum.
        const ProgramRun cdo = run_program(
            find_on_path("cdo"), {"-s", "infon", c.cdo_operator, "-import_binary", control}, {}, {}, dir.path);
        ASSERT_EQ(cdo.exit_status, 0) << cdo.out << cdo.err;
        const auto [cdo_lo, cdo_hi] = cdo_infon_extent(cdo.out);
        // Builds the program's range text from the peers' numbers, appending .0 to whole values.
        // Quarters within a few hundred fit the stream's default six significant digits.
        const auto text = [](double lo, double hi) {
            std::ostringstream s;
            s << "[Some((" << lo << (lo == std::floor(lo) ? ".0" : "") << ", " << hi
              << (hi == std::floor(hi) ? ".0" : "") << "))]";
            return s.str();
        };
        EXPECT_EQ(finite_ranges_of(out), text(grads_lo, grads_hi)) << grads.out;
        EXPECT_EQ(finite_ranges_of(out), text(cdo_lo, cdo_hi)) << cdo.out;
    }
}

}  // namespace
