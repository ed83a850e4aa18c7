/*
 * Turns parsed field-table rows into an export plan of four variable lists, one per C-grid family
 * s, u, v, w. grid_extent reads nx, ny, nz from the first prs row's [nz, ny, nx] shape.
 * plan_export then sets ground-canvas rows aside with a reason, splits a [6, nz, ny, nx] block
 * into six species and hands every other row to place_single, which chooses profile, surface or
 * volume by rank. finish_variable computes each byte count and end offset with overflow checks, so
 * a damaged shape is refused before anything is sized by it. The first refusal ends planning.
 */
#include "history_grads/fendrel_plan.h"

#include <optional>
#include <utility>

#include "base/utf8.h"
#include "export_common/export_text.h"

namespace {

constexpr std::string_view ground_canvas = "ground-canvas";
constexpr std::string_view ground_canvas_reason =
    "a ground-anchored swath canvas, not one of this grid's C-grid families; the frame does not record the "
    "canvas origin, so no descriptor of this grid can place it";

constexpr std::pair<std::string_view, std::string_view> renames[] = {
    {"u3d", "u"},
    {"v3d", "v"},
    {"w3d", "w"},
    {"th3d", "thpert"},
    {"pp3d", "pipert"},
    {"terrain_msl", "zs"},
    {"closure.tkea", "tke"},
};

// Slot i of the block's leading axis is species[i].
constexpr std::string_view species[] = {"qv", "qc", "qr", "qi", "qs", "qg"};

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// extent == base + 1 without forming base + 1, which may not exist.
bool is_one_more(std::uint64_t extent, std::uint64_t base) { return extent != 0 && extent - 1 == base; }

// A variable ready but for its byte counts; the checks of finish_variable come next.
struct Placement {
    GridFamily family = GridFamily::s;
    ExportVariable variable;
};

std::optional<GridFamily> family_of_volume(const std::vector<std::uint64_t>& shape, const GridExtent& g) {
    // Shapes are outermost first, [z, y, x], and each test lets at most one axis be one larger.
    // With nx 3, ny 2, nz 2: [2, 2, 4] is u, [3, 2, 3] is w, and [2, 3, 4] is none. The caller
    // passes exactly three entries.
    const std::uint64_t z = shape[0], y = shape[1], x = shape[2];
    if (z == g.nz && y == g.ny && x == g.nx) return GridFamily::s;
    if (z == g.nz && y == g.ny && is_one_more(x, g.nx)) return GridFamily::u;
    if (z == g.nz && is_one_more(y, g.ny) && x == g.nx) return GridFamily::v;
    if (is_one_more(z, g.nz) && y == g.ny && x == g.nx) return GridFamily::w;
    return std::nullopt;
}

std::unexpected<std::string> byte_count_refusal(const FieldTableRow& row) {
    return fail("carrier " + row.name + " has extent " + shape_text(row.shape) + " at offset " +
                std::to_string(row.offset) + ", whose byte count exceeds 2^64 - 1; no arena can hold it");
}

// Fills plane, words and the byte counts; every product and sum is checked, so a shape no
// arena could hold is refused instead of wrapping around.
Result<void> finish_variable(ExportVariable& v, std::uint64_t plane_y, std::uint64_t plane_x,
                             std::uint64_t levels_or_one, const FieldTableRow& row, std::uint64_t nz) {
    const std::optional<std::uint64_t> plane = checked_mul(plane_y, plane_x);
    if (!plane) return byte_count_refusal(row);
    v.plane = *plane;
    const std::optional<std::uint64_t> words =
        v.kind == VariableKind::profile ? nz : checked_mul(*plane, levels_or_one);
    if (!words) return byte_count_refusal(row);
    v.words = *words;
    const std::optional<std::uint64_t> nbytes = checked_mul(*words, 4);
    std::uint64_t end = 0;
    // end exists only to prove offset + nbytes fits in 64 bits; it is not compared with the
    // arena's size here.
    if (!nbytes || __builtin_add_overflow(v.offset, *nbytes, &end)) return byte_count_refusal(row);
    if (v.kind == VariableKind::plain) {
        v.payload_nbytes = *nbytes;
        return {};
    }
    // A profile's payload is what is written after each level is repeated across the plane: with a
    // 3 by 2 plane and nz 2, 8 arena bytes become 48.
    const std::optional<std::uint64_t> points = checked_mul(*plane, nz);
    const std::optional<std::uint64_t> payload = points ? checked_mul(*points, 4) : std::nullopt;
    if (!payload) return byte_count_refusal(row);
    v.payload_nbytes = *payload;
    return {};
}

Result<void> check_variable_name(const FieldTableRow& row, std::string_view name) {
    std::size_t at = 0;
    Utf8Error invalid;
    while (at < name.size()) {
        const std::optional<Utf8Step> c = decode_utf8_at(name, at, invalid);
        if (!c) break;  // the table is UTF-8 already
        if (is_unicode_white_space(c->code_point) || is_control_code_point(c->code_point)) {
            return fail("carrier " + export_common::quoted(row.name) + " would be exported as " +
                        export_common::quoted(name) +
                        ", which holds white space or a control character; the descriptor's variable rows are "
                        "split at white space, so GrADS would read another name and level count");
        }
        at += c->nbytes;
    }
    return {};
}

std::string extent_refusal(const FieldTableRow& row, const GridExtent& g) {
    return "carrier " + row.name + " has extent " + shape_text(row.shape) +
           ", which is none of this grid's C-grid families at nx=" + std::to_string(g.nx) +
           ", ny=" + std::to_string(g.ny) + ", nz=" + std::to_string(g.nz) +
           "; exporting it would place its words on a grid GrADS would read as another field";
}

// Ranks 1 to 3: one variable.
Result<Placement> place_single(const FieldTableRow& row, const GridExtent& g) {
    const std::vector<std::uint64_t>& shape = row.shape;
    Placement p;
    p.variable = ExportVariable{std::string(exported_name(row.name)), row.meaning, row.units, row.arena, row.offset};
    Result<void> finished;
    // A one-dimensional shape of length nz is a profile, written out as nz full planes of the mass
    // grid; other lengths are refused.
    if (shape.size() == 1 && shape[0] == g.nz) {
        p.variable.kind = VariableKind::profile;
        p.variable.description = row.meaning + " (horizontally uniform)";
        p.variable.levels = g.nz;
        finished = finish_variable(p.variable, g.ny, g.nx, 1, row, g.nz);
    } else if (shape.size() == 2 && shape[0] == g.ny && shape[1] == g.nx) {
        finished = finish_variable(p.variable, g.ny, g.nx, 1, row, g.nz);
    } else if (shape.size() == 3 && family_of_volume(shape, g)) {
        p.family = *family_of_volume(shape, g);
        p.variable.levels = shape[0];
        finished = finish_variable(p.variable, shape[1], shape[2], shape[0], row, g.nz);
    } else {
        return fail(extent_refusal(row, g));
    }
    if (!finished) return std::unexpected(finished.error());
    // The name is checked after sizing, so a row with both a bad shape and a bad name reports the
    // shape.
    const Result<void> named = check_variable_name(row, p.variable.name);
    if (!named) return std::unexpected(named.error());
    return p;
}

// Rank 4, [6, nz, ny, nx]: the six hydrometeor mixing ratios, one after another.
Result<void> place_species(const FieldTableRow& row, const GridExtent& g, std::vector<ExportVariable>& s_family) {
    for (std::uint64_t i = 0; i < 6; ++i) {
        ExportVariable v{
            std::string(species[i]), std::string(species[i]) + " mixing ratio", row.units, row.arena, row.offset, g.nz};
        // This first call only sets v.words so the skip can be formed; the offset is still the
        // block's.
        const Result<void> sized = finish_variable(v, g.ny, g.nx, g.nz, row, g.nz);
        if (!sized) return sized;
        // words x 4 fits (checked above); i x that and the sum are checked here.
        const std::optional<std::uint64_t> skip = checked_mul(v.words * 4, i);
        if (!skip || __builtin_add_overflow(row.offset, *skip, &v.offset)) return byte_count_refusal(row);
        // Run again so the shifted offset's end is checked too.
        const Result<void> placed = finish_variable(v, g.ny, g.nx, g.nz, row, g.nz);
        if (!placed) return placed;
        // Species pushed before a later refusal stay here, but plan_export then returns the
        // refusal and the plan is dropped.
        s_family.push_back(std::move(v));
    }
    return {};
}

}  // namespace

std::string_view grid_family_letter(GridFamily family) {
    constexpr std::string_view letters[] = {"s", "u", "v", "w"};
    return letters[static_cast<std::size_t>(family)];
}

std::string_view exported_name(std::string_view carrier_name) {
    for (const auto& [from, to] : renames) {
        // The view points into renames or into carrier_name, so it must not outlive the caller's
        // string.
        if (carrier_name == from) return to;
    }
    return carrier_name;
}

std::string shape_text(const std::vector<std::uint64_t>& shape) {
    std::string out("[");
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) out.append(", ");
        out.append(std::to_string(shape[k]));
    }
    out.push_back(']');
    return out;
}

Result<GridExtent> grid_extent(const std::vector<FieldTableRow>& rows) {
    for (const FieldTableRow& row : rows) {
        // Only the first prs row counts; a prs of another rank refuses at once rather than a later
        // prs row being tried.
        if (row.name != "prs") continue;
        if (row.shape.size() != 3) return fail("prs is not a three-dimensional carrier");
        // The [nz, ny, nx] shape is reversed into nx, ny, nz.
        return GridExtent{row.shape[2], row.shape[1], row.shape[0]};
    }
    return fail("the frame carries no prs volume to take the grid extent from");
}

Result<ExportPlan> plan_export(const std::vector<FieldTableRow>& rows, const GridExtent& grid) {
    ExportPlan plan;
    for (const FieldTableRow& row : rows) {
        // Canvases are set aside before any shape check, so a canvas of any shape never refuses
        // the export.
        if (row.stagger == ground_canvas) {
            plan.not_exported.push_back(
                NotExported{row.name, std::string(ground_canvas), row.shape, std::string(ground_canvas_reason)});
            continue;
        }
        // The species block is matched first because place_single refuses every rank-4 shape.
        if (row.shape.size() == 4 && row.shape[0] == 6 && row.shape[1] == grid.nz && row.shape[2] == grid.ny &&
            row.shape[3] == grid.nx) {
            const Result<void> placed = place_species(row, grid, plan.families[0]);
            if (!placed) return std::unexpected(placed.error());
            continue;
        }
        Result<Placement> placed = place_single(row, grid);
        if (!placed) return std::unexpected(placed.error());
        // Each family keeps table order, which becomes its data file order.
        plan.families[static_cast<std::size_t>(placed->family)].push_back(std::move(placed->variable));
    }
    return plan;
}
