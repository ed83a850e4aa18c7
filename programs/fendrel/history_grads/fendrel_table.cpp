/*
 * Reads a history frame's field table into rows. read_field_table opens the file, refuses anything
 * but a regular file within the byte cap, reads it, checks it is UTF-8 and hands the text to
 * parse_field_table. That function skips blank lines and gives the rest to parse_row, which splits
 * at TABs into eight columns, parses the shape and offset with next_u64_field and resolves the
 * arena through resolve_arena_path. The first bad line ends the parse with its line number.
 */
#include "history_grads/fendrel_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/split_path.h"
#include "base/join_path.h"
#include "base/owned_descriptor.h"
#include "base/utf8.h"
#include "export_common/export_io.h"
#include "export_common/export_text.h"

namespace {

// The final component as a path library names it: trailing slashes and "." components
// do not count; ".." and a root have none.
std::string_view final_component(std::string_view path) {
    // "." and ".." become an empty name, so resolve_arena_path keeps the value as given rather
    // than joining them onto the frame directory.
    const std::string_view name = split_path(path, BareName::without_parent).name;
    if (name == ".." || name == ".") return {};
    return name;
}

// Every comma-separated piece must be a number: "40,,120" fails on its empty middle piece and an
// empty column fails as one empty piece, so a returned shape has at least one extent.
Result<std::vector<std::uint64_t>> parse_shape(std::string_view column) {
    std::vector<std::uint64_t> shape;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = column.find(',', at);
        const std::string_view piece = column.substr(at, comma == std::string_view::npos ? column.npos : comma - at);
        const Result<std::uint64_t> extent = next_u64_field(piece);
        if (!extent) return std::unexpected(extent.error());
        shape.push_back(*extent);
        if (comma == std::string_view::npos) return shape;
        at = comma + 1;
    }
}

// n TABs give n + 1 columns, so a trailing TAB adds an empty last column and turns an eight-column
// line into nine.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> columns;
    std::size_t at = 0;
    while (true) {
        const std::size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos) {
            columns.push_back(line.substr(at));
            return columns;
        }
        columns.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
}

// Columns 0 to 3 are kept verbatim without trimming; column 5 is never read; shape is column 4,
// arena column 6 and offset column 7.
Result<FieldTableRow> parse_row(std::string_view line, std::size_t line_number, const std::string& frame_dir) {
    const std::vector<std::string_view> columns = split_tabs(line);
    if (columns.size() != 8) {
        return fail("field table line " + std::to_string(line_number) + " has " + std::to_string(columns.size()) +
                    " columns; the publisher writes exactly 8");
    }
    const Result<std::vector<std::uint64_t>> shape = parse_shape(columns[4]);
    if (!shape) return fail("field table line " + std::to_string(line_number) + ": bad shape: " + shape.error());
    const Result<std::uint64_t> offset = next_u64_field(columns[7]);
    if (!offset) return fail("field table line " + std::to_string(line_number) + ": bad offset: " + offset.error());
    return FieldTableRow{std::string(columns[0]),
                         std::string(columns[1]),
                         std::string(columns[2]),
                         std::string(columns[3]),
                         *shape,
                         resolve_arena_path(columns[6], frame_dir),
                         *offset};
}

}  // namespace

Result<std::uint64_t> next_u64_field(std::string_view piece) {
    return export_common::parse_u64_text(trim_unicode_white_space(piece));
}

std::string resolve_arena_path(std::string_view value, const std::string& frame_dir) {
    if (value.empty() || value.front() != '/') return join_path(frame_dir, value);
    const std::string as_given(value);
    struct stat status {};
    if (::stat(as_given.c_str(), &status) == 0) return as_given;
    const std::string_view name = final_component(value);
    if (name.empty()) return as_given;
    const std::string in_frame = join_path(frame_dir, name);
    if (::stat(in_frame.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return in_frame;
    return as_given;
}

Result<std::vector<FieldTableRow>> parse_field_table(std::string_view text, const std::string& frame_dir) {
    std::vector<FieldTableRow> rows;
    std::size_t at = 0;
    // Line numbers count every line, blank ones included, so an error names the line as it stands
    // in the file.
    for (std::size_t line_number = 1; at < text.size(); ++line_number) {
        const std::size_t newline = text.find('\n', at);
        std::string_view line = text.substr(at, newline == std::string_view::npos ? text.npos : newline - at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        // A CR is removed only when a newline follows it, so CRLF lines read like LF lines.
        if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim_unicode_white_space(line).empty()) continue;
        Result<FieldTableRow> row = parse_row(line, line_number, frame_dir);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    // A text of only blank or white-space lines yields no rows and is refused.
    if (rows.empty()) return fail("the field table is empty");
    return rows;
}

Result<FieldTable> read_field_table(const std::string& frame_dir) {
    FieldTable table;
    table.path = join_path(frame_dir, field_table_name);
    const auto refused = [&](const std::string& why) {
        return fail("cannot read the field table " + export_common::display_word(table.path) + ": " + why);
    };
    const auto too_large = [](std::uint64_t found_nbytes) {
        return "file has " + std::to_string(found_nbytes) + " bytes; the limit is " +
               std::to_string(field_table_max_nbytes);
    };
    // O_NONBLOCK: a FIFO named as the table must be refused, not waited on; a device such
    // as /dev/zero would be read without end.
    const OwnedDescriptor file(::open(table.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) return refused(export_common::os_error_text(errno));
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return refused(export_common::os_error_text(errno));
    // A directory is reported with the system's EISDIR text; every other non-regular type, such as
    // a FIFO or a device, gets one shared message.
    if (S_ISDIR(status.st_mode)) return refused(export_common::os_error_text(EISDIR));
    if (!S_ISREG(status.st_mode)) return refused("not a regular file");
    const std::uint64_t size_nbytes = static_cast<std::uint64_t>(status.st_size);
    // The size from fstat is checked first, so an oversized file is refused before any byte is
    // read.
    if (size_nbytes > field_table_max_nbytes) return refused(too_large(size_nbytes));
    // Device and inode come from the open descriptor, not the path, so they name the file these
    // bytes come from.
    table.identity = FileIdentity{status.st_dev, status.st_ino};
    // One byte past the cap shows a table that grew while it was read.
    const Result<std::string> text =
        export_common::read_descriptor_bounded(file.fd, size_nbytes, field_table_max_nbytes + 1);
    if (!text) return refused(text.error());
    // Checked again on the bytes actually read, because the file can grow after fstat.
    if (text->size() > field_table_max_nbytes) return refused(too_large(text->size()));
    // Parsing starts only after the whole text passes UTF-8 validation.
    if (validate_utf8(*text)) return refused("stream did not contain valid UTF-8");
    Result<std::vector<FieldTableRow>> rows = parse_field_table(*text, frame_dir);
    if (!rows) return std::unexpected(rows.error());
    table.rows = std::move(*rows);
    return table;
}
