/*
 * Converts one history frame into GrADS data and descriptor files, one pair per grid family that
 * has variables, and builds the JSON report line. export_history_frame reads the field table,
 * derives the grid extent, creates the output directory and plans the export. It then runs
 * check_before_writing over every arena and output path before the first file is written. After
 * that it writes each family's data file and then its descriptor, and appends a files entry.
 * FamilyFiles carries each family's paths and summed payload size from the check through to the
 * report.
 */
#include "history_grads/fendrel_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/split_path.h"
#include "base/join_path.h"
#include "base/owned_descriptor.h"
#include "export_common/export_io.h"
#include "export_common/export_text.h"
#include "float_text/float_text.h"
#include "history_grads/fendrel_grads.h"
#include "history_grads/fendrel_plan.h"
#include "history_grads/fendrel_table.h"

namespace {

// Copied into every report as claim_limit.
constexpr std::string_view claim_limit =
    "one published KZ3 history frame rewritten as CM1 r21.1 output_format=1 GrADS records and descriptors; a "
    "format conversion of the frame's own binary32 words, not a re-derivation, a regrid, an interpolation to "
    "height, or a forecast claim";

struct FamilyFiles {
    GridFamily family = GridFamily::s;
    std::string data_path;
    std::string descriptor_path;
    // Left at zero by family_files; check_before_writing fills it with the sum of the family's
    // variable payload sizes.
    std::uint64_t payload_nbytes = 0;
};

// An input file identified by device and inode, with the words used to name it in a same-file
// refusal.
struct KnownInput {
    FileIdentity identity;
    std::string role;  // "the arena ..." or "the field table ..."
};

// The arena as the copy will read it: a regular file (links followed) holding the
// variable's whole byte range. Fails with the message the copy itself would give.
Result<FileIdentity> check_arena(const ExportVariable& v) {
    // Profile variables also name their word count, as in 'cannot read 2 words from ...'.
    const auto read_refusal = [&](const std::string& why) {
        if (v.kind == VariableKind::profile) {
            return fail("cannot read " + std::to_string(v.words) + " words from " +
                        export_common::display_word(v.arena) + ": " + why);
        }
        return fail("cannot read from " + export_common::display_word(v.arena) + ": " + why);
    };
    // O_NONBLOCK: a FIFO named as an arena must not hang the check.
    const OwnedDescriptor arena(::open(v.arena.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (arena.fd < 0) return fail("cannot open the arena " + export_common::display_word(v.arena) + ": " + export_common::os_error_text(errno));
    struct stat status {};
    if (::fstat(arena.fd, &status) != 0) return read_refusal(export_common::os_error_text(errno));
    if (S_ISDIR(status.st_mode)) return read_refusal(export_common::os_error_text(EISDIR));
    if (!S_ISREG(status.st_mode)) return read_refusal("not a regular file");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // offset > size is tested first so that size - offset cannot wrap. For example, a 1000-byte
    // arena at offset 960 with 18 words needs 72 bytes but only 40 remain, so it is refused.
    if (v.offset > size || v.words * 4 > size - v.offset) return read_refusal("failed to fill whole buffer");
    // Device and inode let the output check spot an output that is this arena, whatever path
    // reaches it.
    return FileIdentity{status.st_dev, status.st_ino};
}

// Only families with at least one planned variable get files. The stem is the prefix, an
// underscore and the family letter, e.g. cm1out_s.dat and cm1out_s.ctl joined to OUT.
std::vector<FamilyFiles> family_files(const ExportPlan& plan, const FendrelOptions& options) {
    std::vector<FamilyFiles> files;
    for (const GridFamily family : grid_families) {
        if (plan.families[static_cast<std::size_t>(family)].empty()) continue;
        const std::string stem = options.prefix + "_" + std::string(grid_family_letter(family));
        files.push_back(
            FamilyFiles{family, join_path(options.out, stem + ".dat"), join_path(options.out, stem + ".ctl")});
    }
    return files;
}

// Everything a write could trip over, checked before the first file is created or
// truncated: arenas, the data files' sizes, and outputs that are one of the inputs.
Result<void> check_before_writing(const ExportPlan& plan, const FieldTable& table, std::vector<FamilyFiles>& files) {
    // The table counts as an input as well, so an output path that leads to it is refused.
    std::vector<KnownInput> inputs = {{table.identity, "the field table " + table.path}};
    for (FamilyFiles& f : files) {
        for (const ExportVariable& v : plan.families[static_cast<std::size_t>(f.family)]) {
            const Result<FileIdentity> arena = check_arena(v);
            if (!arena) return std::unexpected(arena.error());
            inputs.push_back({*arena, "the arena " + v.arena});
            // Sums the family payload in place; a sum that would pass 2^64 - 1 is refused instead
            // of wrapping to a small size.
            if (__builtin_add_overflow(f.payload_nbytes, v.payload_nbytes, &f.payload_nbytes)) {
                return fail("the GrADS data file " + export_common::display_word(f.data_path) +
                            " would exceed 2^64 - 1 bytes");
            }
        }
    }
    for (const FamilyFiles& f : files) {
        for (const std::string* output : {&f.data_path, &f.descriptor_path}) {
            struct stat status {};
            // stat follows links, so a hard link or a symlink to an input matches it by inode. An
            // output that does not exist yet cannot be an input and is skipped.
            if (::stat(output->c_str(), &status) != 0) continue;
            for (const KnownInput& input : inputs) {
                if (input.identity == FileIdentity{status.st_dev, status.st_ino}) {
                    return fail(export_common::display_word(*output) + " is the same file as " + input.role +
                                "; writing it would truncate what the export reads");
                }
            }
        }
    }
    return {};
}

// Keeps only the last path element, so the descriptor names its data file by bare name. With
// prefix sub/run, the descriptor for OUT/sub/run_s.dat names run_s.dat.
std::string final_name(const std::string& path) {
    return std::string(split_path(path, BareName::without_parent, PathReading::as_written).name);
}

// For example, {5,7} becomes [5,7] and an empty shape becomes [].
std::string shape_json(const std::vector<std::uint64_t>& shape) {
    std::string out("[");
    for (std::size_t k = 0; k < shape.size(); ++k)
        out += (k > 0 ? "," : "") + std::to_string(shape[k]);
    return out + "]";
}

std::string files_entry(const FamilyFiles& f, const std::vector<ExportVariable>& variables) {
    std::string names;
    for (const ExportVariable& v : variables)
        names += (names.empty() ? "" : ",") + json_quote(v.name);
    return "{\"grid\":\"" + std::string(grid_family_letter(f.family)) + "\",\"data\":" + json_quote(f.data_path) +
           ",\"descriptor\":" + json_quote(f.descriptor_path) +
           ",\"payload_bytes\":" + std::to_string(f.payload_nbytes) + ",\"variables\":[" + names + "]}";
}

// Spacings are written as positional numbers, so 5e1 reports 50 and +.5 reports 0.5. The arena
// field is taken from the first table row.
std::string report_text(const FendrelOptions& o, const FieldTable& table, const GridExtent& grid,
                        const std::string& files, const std::vector<NotExported>& not_exported) {
    std::string skipped;
    for (const NotExported& n : not_exported) {
        skipped += (skipped.empty() ? "{\"name\":" : ",{\"name\":") + json_quote(n.name) +
                   ",\"stagger\":" + json_quote(n.stagger) + ",\"shape\":" + shape_json(n.shape) +
                   ",\"reason\":" + json_quote(n.reason) + "}";
    }
    return "{\"schema\":\"kz3.fendrel/v1\",\"abi\":" + json_quote(fendrel_abi) + ",\"frame\":" + json_quote(o.frame) +
           ",\"arena\":" + json_quote(table.rows.front().arena) + ",\"nx\":" + std::to_string(grid.nx) +
           ",\"ny\":" + std::to_string(grid.ny) + ",\"nz\":" + std::to_string(grid.nz) +
           ",\"dx_m\":" + format_f64_positional(o.dx) + ",\"dy_m\":" + format_f64_positional(o.dy) +
           ",\"dz_m\":" + format_f64_positional(o.dz) + ",\"files\":[" + files + "],\"not_exported\":[" + skipped +
           "],\"claim_limit\":" + json_quote(claim_limit) + "}";
}

Result<void> create_output_directory(const std::string& out) {
    // An empty OUT means the working directory, which needs no creating; the joined paths are then
    // bare file names such as cm1out_s.dat.
    if (out.empty()) return {};
    const Result<void> created = create_directory_tree(out);
    if (!created) return fail("cannot create " + export_common::display_word(out) + ": " + created.error());
    return {};
}

}  // namespace

std::string json_quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out("\"");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (byte < 0x20) {
            out.append("\\u00").push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

Result<std::string> export_history_frame(const FendrelOptions& options) {
    const Result<FieldTable> table = read_field_table(options.frame);
    if (!table) return std::unexpected(table.error());
    const Result<GridExtent> grid = grid_extent(table->rows);
    if (!grid) return std::unexpected(grid.error());
    // The directory is made before the plan and the arena checks, so a later refusal can leave an
    // empty directory, but no data or descriptor file.
    const Result<void> out_dir = create_output_directory(options.out);
    if (!out_dir) return std::unexpected(out_dir.error());
    const Result<ExportPlan> plan = plan_export(table->rows, *grid);
    if (!plan) return std::unexpected(plan.error());
    std::vector<FamilyFiles> files = family_files(*plan, options);
    const Result<void> checked = check_before_writing(*plan, *table, files);
    if (!checked) return std::unexpected(checked.error());
    std::string entries;
    // For each family the data file comes before its descriptor. A failed write returns at once,
    // and files already written for earlier families stay.
    for (const FamilyFiles& f : files) {
        const std::vector<ExportVariable>& variables = plan->families[static_cast<std::size_t>(f.family)];
        const Result<std::uint64_t> written = write_family_data(f.data_path, variables);
        if (!written) return std::unexpected(written.error());
        // The spacings enter here, turning grid indices into the descriptor's physical
        // coordinates.
        const FamilyGrid family = family_grid(f.family, *grid, options.dx, options.dy, options.dz);
        const Result<void> described =
            write_descriptor(f.descriptor_path, descriptor_text(family, variables, final_name(f.data_path)));
        if (!described) return std::unexpected(described.error());
        entries += (entries.empty() ? "" : ",") + files_entry(f, variables);
    }
    return report_text(options, *table, *grid, entries, plan->not_exported);
}
