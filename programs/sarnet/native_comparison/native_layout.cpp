/*
 * Locates and reads a native post-GETSET capture and checks that its layout agrees with the
 * scientific state. The layout path and every field file name are built from a prefix that
 * find_capture_prefix takes from the directory listing. read_native_layout reads the tab-separated
 * layout whole, checks its exact header, and keys each row by its first column. check_layout_rows
 * then compares each state field's row against expected_layout_row column by column, and
 * read_native_field loads one field file. The intended order is: find the prefix, read the layout,
 * check every row, and only then read field files, so a bad row is reported before any missing
 * file.
 */
#include "native_comparison/native_layout.h"

#include <fcntl.h>

#include <cerrno>

#include "base/directory_entries.h"
#include "base/join_path.h"
#include "base/messages.h"
#include "base/owned_descriptor.h"
#include "base/utf8.h"

namespace {

// Compared byte for byte with the first line once any trailing carriage return is dropped, so a
// trailing tab or a change of case is a mismatch.
constexpr std::string_view layout_header =
    "field\tstagger\tilo\tihi\tjlo\tjhi\tklo\tkhi\twords\tphase\tcall_ordinal\tdtype\tbyte_order\tpath";

// Lines end at a line feed, a carriage return before it going with it; the last line may
// lack its line feed, and no line follows a final one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty text yields no lines at all, and "a\n" yields just "a": a final feed opens no empty
    // line.
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        if (feed == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, feed);
        // Stripping the carriage return lets CRLF files split into the same lines as LF files.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(feed + 1);
    }
    return lines;
}

// A line with N tabs yields N+1 columns, so "a\tb\t" gives three, the last one empty, and an empty
// line gives one empty column.
std::vector<std::string_view> split_columns(std::string_view line) {
    std::vector<std::string_view> columns;
    for (;;) {
        const std::size_t tab = line.find('\t');
        columns.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return columns;
        line.remove_prefix(tab + 1);
    }
}

std::string layout_path(std::string_view capture_directory, std::string_view capture_prefix) {
    return join_path(capture_directory, std::string(capture_prefix) + std::string(layout_file_suffix));
}

Result<std::string> read_layout_text(const std::string& path) {
    const std::string where = io_error_text("cannot read native layout " + display_word(path_display(path)));
    // The cap refuses a layout past layout_max_nbytes (16 MiB, 16777216 bytes) with a message that
    // names that limit.
    const InputSizeCap cap{layout_max_nbytes, [&](std::uint64_t) {
                               return where + ": layout exceeds " + std::to_string(layout_max_nbytes) + " bytes";
                           }};
    Result<std::string> text = read_capped_input_file(path, input_file_texts(where), cap, capture_file_opening);
    if (!text) return fail(std::move(text.error()));
    // validate_utf8 returns something truthy when the text is not UTF-8, so only valid UTF-8 gets
    // past this line.
    if (validate_utf8(*text)) return fail(where + ": stream did not contain valid UTF-8");
    return text;
}

}  // namespace

Result<std::string> find_capture_prefix(std::string_view capture_directory) {
    const std::string cannot_list =
        "cannot list native capture " + display_word(path_display(capture_directory)) + ": ";
    // c_str() would cut the path at an embedded NUL and open a different directory, so such names
    // are refused before open.
    if (capture_directory.find('\0') != std::string_view::npos) {
        return fail(io_error_text(cannot_list + "file name contained an unexpected NUL byte"));
    }
    OwnedDescriptor directory{
        ::open(std::string(capture_directory).c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    if (directory.fd < 0) return fail(io_error_text(cannot_list + os_error_text(errno)));
    std::size_t matches = 0;
    std::string prefix;
    // The entry's type does not matter: a folder so named is one more match. A name that
    // is not UTF-8 is no candidate.
    const Result<void> listed =
        for_each_directory_entry(std::move(directory), [&](std::string_view name, unsigned char) -> Result<void> {
            // The prefix is whatever precedes the suffix and may be empty. Only the last match is
            // kept, but it is returned only when it is the sole match.
            if (validate_utf8(name) || !name.ends_with(layout_file_suffix)) return {};
            ++matches;
            prefix = std::string(name.substr(0, name.size() - layout_file_suffix.size()));
            return {};
        });
    if (!listed) return fail(listed.error());
    const std::string where = "native capture " + display_word(path_display(capture_directory));
    if (matches == 0) return fail(io_error_text(where + " holds no *" + std::string(layout_file_suffix)));
    if (matches > 1) {
        return fail(io_error_text(where + " holds " + std::to_string(matches) + " *" + std::string(layout_file_suffix) +
                                  " files; expected one"));
    }
    return prefix;
}

Result<NativeLayout> read_native_layout(std::string_view capture_directory, std::string_view capture_prefix) {
    const Result<std::string> text = read_layout_text(layout_path(capture_directory, capture_prefix));
    if (!text) return fail(text.error());
    const std::vector<std::string_view> lines = split_lines(*text);
    // This happens only when the file is empty, because split_lines yields at least one line for
    // any non-empty text.
    if (lines.empty()) return fail(io_error_text("native layout is empty"));
    if (lines[0] != layout_header) return fail(io_error_text("native layout header mismatch: " + quoted(lines[0])));
    NativeLayout layout;
    layout.capture_prefix = std::string(capture_prefix);
    // Blank lines are skipped but still counted, so n+1 stays the line's 1-based number in the
    // file.
    for (std::size_t n = 1; n < lines.size(); ++n) {
        if (lines[n].empty()) continue;
        const std::vector<std::string_view> columns = split_columns(lines[n]);
        // Columns are counted before anything is copied, so every row holds exactly 14 strings.
        if (columns.size() != layout_column_count) {
            return fail(io_error_text("native layout line " + std::to_string(n + 1) + " has " +
                                      std::to_string(columns.size()) + " columns; expected 14"));
        }
        LayoutRow row;
        for (std::size_t c = 0; c < layout_column_count; ++c)
            row[c] = std::string(columns[c]);
        // Rows are matched to fields by the first column, so a repeated name is refused instead of
        // replacing the earlier row.
        if (layout.rows.contains(row[0])) {
            return fail(io_error_text("native layout contains duplicate field " + row[0]));
        }
        std::string name = row[0];
        layout.rows.emplace(std::move(name), std::move(row));
    }
    return layout;
}

// Most columns are fixed text. The words column is word_count of the bounds, and the path is the
// capture prefix followed by the field's native file name.
LayoutRow expected_layout_row(const ScientificField& field, std::string_view capture_prefix) {
    const FieldBounds& b = field.bounds;
    return {field.name,
            std::string(field_stagger_text(field.stagger)),
            std::to_string(b.ilo),
            std::to_string(b.ihi),
            std::to_string(b.jlo),
            std::to_string(b.jhi),
            std::to_string(b.klo),
            std::to_string(b.khi),
            std::to_string(word_count(b)),
            "post_getset",
            "1",
            "f32",
            "little",
            std::string(capture_prefix) + field.native_file_name};
}

Result<void> check_layout_rows(const NativeLayout& layout, const ScientificState& state) {
    // Only the state's fields are looked up. A layout row for a field the state lacks is never
    // checked.
    for (const ScientificField& field : state.fields) {
        const auto found = layout.rows.find(field.name);
        if (found == layout.rows.end()) return fail(io_error_text("native layout is missing field " + field.name));
        const LayoutRow expected = expected_layout_row(field, layout.capture_prefix);
        // Only the first differing column is reported, numbered from 1.
        for (std::size_t c = 0; c < layout_column_count; ++c) {
            if (found->second[c] == expected[c]) continue;
            return fail(io_error_text("native layout field " + field.name + " column " + std::to_string(c + 1) +
                                      " is " + quoted(found->second[c]) + "; expected " + quoted(expected[c])));
        }
    }
    return {};
}

Result<std::string> read_native_field(std::string_view capture_directory, std::string_view capture_prefix,
                                      const ScientificField& field) {
    const std::string path = join_path(capture_directory, std::string(capture_prefix) + field.native_file_name);
    const std::string where = io_error_text("cannot read native field " + display_word(path_display(path)));
    // Each word is 4 bytes, so a field of 666792 words needs exactly 2667168 bytes.
    const std::uint64_t expected_nbytes = 4 * static_cast<std::uint64_t>(word_count(field.bounds));
    const auto wrong_size = [&](std::uint64_t found_nbytes) -> std::optional<std::string> {
        if (found_nbytes == expected_nbytes) return std::nullopt;
        return io_error_text("native field " + display_word(path_display(path)) + " has " + std::to_string(found_nbytes) +
                             " bytes; expected " + std::to_string(expected_nbytes));
    };
    // wrong_size is applied here to the size of the opened file and again below to the bytes
    // actually read, so a size mismatch is reported before any reading.
    const Result<OpenedInput> file = open_input_file(path, input_file_texts(where), capture_file_opening, wrong_size);
    if (!file) return fail(file.error());
    // The size is judged before anything is read; reading stops one byte past it, which
    // is enough to see a file that grew meanwhile.
    Result<std::string> bytes = read_descriptor_bounded(file->file.fd, file->size_nbytes, expected_nbytes + 1);
    if (!bytes) return fail(where + ": " + bytes.error());
    if (auto refusal = wrong_size(bytes->size())) return fail(std::move(*refusal));
    return bytes;
}
