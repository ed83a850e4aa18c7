/*
 * Reads a GrADS control text line by line into a GradsControl and works out the data file's path.
 * parse_grads_control cuts the text into lines, splits each into words and drops blank and comment
 * lines. It passes the rest to read_line, which sends rows inside a vars block to
 * read_variable_row and options lines to read_options_line. All three write into one ParseState,
 * whose flags record which required keywords appeared; anything missing is reported only after the
 * last line. grads_data_path stands apart and works only on the dset text the parser kept.
 */
#include "history_input/grads_control.h"

#include <bit>

#include "base/args.h"
#include "base/messages.h"
#include "base/split_path.h"
#include "base/utf8.h"

namespace {

// Words of a line split at runs of white space; the text is valid UTF-8.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    // npos means no word is open: a word opens at the first non-blank step and closes at the next
    // blank.
    std::size_t word_start = std::string_view::npos;
    Utf8Error ignored;
    for (std::size_t at = 0; at < line.size();) {
        const std::optional<Utf8Step> step = decode_utf8_at(line, at, ignored);
        // A byte that does not decode advances by one and counts as part of a word, never as a
        // blank.
        const std::size_t nbytes = step ? step->nbytes : 1;
        const bool blank = step && is_unicode_white_space(step->code_point);
        if (blank && word_start != std::string_view::npos) {
            words.push_back(line.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!blank && word_start == std::string_view::npos) {
            word_start = at;
        }
        at += nbytes;
    }
    // A word running to the end of the line has no blank after it to close it.
    if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));
    return words;
}

// Only ASCII A to Z are lowered; every other byte, including each byte of a multibyte character,
// stays as it is.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The has_ flags tell a keyword never seen from one written with a count of 0; in_vars is true
// from a vars line to its endvars.
struct ParseState {
    GradsControl control;
    bool has_dset = false, has_xdef = false, has_ydef = false, has_tdef = false;
    bool in_vars = false;
};

// "{path}:{line} {what}"
std::string at_line(const std::string& path, std::size_t line, std::string_view what) {
    return path + ":" + std::to_string(line) + " " + std::string(what);
}

// An options line sets the byte order afresh: big_endian, little_endian and byteswapped
// (the opposite of this host's order) each decide it, the last one on the line winning;
// a line naming none reads little-endian data.
Result<void> read_options_line(ParseState& s, std::span<const std::string_view> words, const std::string& path,
                               std::size_t line) {
    // Each options line starts from little-endian, so a line naming no order undoes an earlier
    // big_endian.
    bool big_endian = false;
    for (const std::string_view word : words.subspan(1)) {
        const std::string option = ascii_lower(word);
        if (option == "big_endian") {
            big_endian = true;
        } else if (option == "little_endian") {
            big_endian = false;
        } else if (option == "byteswapped") {
            // True on a little-endian host, false on a big-endian one.
            big_endian = std::endian::native == std::endian::little;
        } else if (option == "sequential" || option == "yrev" || option == "zrev" || option == "template") {
            // Each changes where the words lie; reading on would draw a wrong picture.
            return fail(at_line(path, line, "GrADS option " + quoted(word) + " is not supported"));
        }
    }
    // Set only after the whole line has passed, so a refused line never changes the order.
    s.control.big_endian = big_endian;
    return {};
}

Result<void> read_variable_row(ParseState& s, std::span<const std::string_view> words, const std::string& path,
                               std::size_t line) {
    if (words.size() == 1) return fail(at_line(path, line, "malformed GrADS variable row"));
    // Words after the count are ignored, so "b 0 99 x" is a row of one level.
    const Result<std::uint64_t> count = parse_u64_arg("", words[1]);
    if (!count) return fail(at_line(path, line, "variable level count is not an integer"));
    const std::uint64_t levels = *count == 0 ? 1 : *count;
    GradsControl& c = s.control;
    // After a row of 18446744073709551615 levels, a row of 1 fails here because the total exceeds
    // UINT64_MAX - 1; this refusal names no line.
    if (c.total_levels > UINT64_MAX - levels) return fail("GrADS record plane count overflows usize");
    // first_level is the total before this row: rows of 1 and 5 levels get first levels 0 and 1.
    c.variables.push_back({std::string(words[0]), levels, c.total_levels});
    c.total_levels += levels;
    return {};
}

Result<void> read_line(ParseState& s, std::span<const std::string_view> words, const std::string& path,
                       std::size_t line) {
    const std::string keyword = ascii_lower(words[0]);
    // Tested before any keyword, so inside a block dset or vars is a variable name; the count on
    // the vars line itself is never read.
    if (s.in_vars) {
        if (keyword == "endvars") {
            s.in_vars = false;
            return {};
        }
        return read_variable_row(s, words, path, line);
    }
    if (keyword == "dset") {
        // A dset without a second word is ignored and leaves has_dset false; a later dset replaces
        // an earlier one.
        if (words.size() > 1) {
            s.control.dset = std::string(words[1]);
            s.has_dset = true;
        }
    } else if (keyword == "xdef" || keyword == "ydef" || keyword == "tdef") {
        // A def line without a count is skipped and does not count as present; words after the
        // count, such as linear, are not read.
        if (words.size() == 1) return {};
        const Result<std::uint64_t> count = parse_u64_arg("", words[1]);
        if (!count) return fail(at_line(path, line, keyword + " is not an integer"));
        const bool is_x = keyword == "xdef", is_y = keyword == "ydef";
        (is_x ? s.control.xdef : is_y ? s.control.ydef : s.control.tdef) = *count;
        (is_x ? s.has_xdef : is_y ? s.has_ydef : s.has_tdef) = true;
    } else if (keyword == "options") {
        return read_options_line(s, words, path, line);
    } else if (keyword == "vars") {
        s.in_vars = true;
    }
    return {};
}

}  // namespace

Result<GradsControl> parse_grads_control(std::string_view text, std::string_view control_path) {
    const std::string path = display_word(path_display(control_path));
    ParseState s;
    std::size_t line_number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline runs to the end of the text; a text ending in a newline
        // gets no extra empty line.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Blank and comment lines advance the number too, so a refusal names the line as the file
        // shows it.
        ++line_number;
        // The carriage return is removed only when a newline follows it.
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty() || words[0].front() == '*') continue;  // blank or a comment
        const Result<void> read = read_line(s, words, path, line_number);
        if (!read) return fail(read.error());
    }
    // The open block is reported before any missing keyword; a total of 0 means no variable row
    // was read, even if a vars line was.
    if (s.in_vars) return fail(path + " has no endvars");
    if (!s.has_dset) return fail(path + " has no dset");
    if (s.control.total_levels == 0) return fail(path + " declares no GrADS variables");
    if (!s.has_xdef) return fail(path + " has no xdef");
    if (!s.has_ydef) return fail(path + " has no ydef");
    if (!s.has_tdef) return fail(path + " has no tdef");
    return std::move(s.control);
}

std::string grads_data_path(std::string_view control_path, std::string_view dset) {
    // Without a leading ^ the dset is used as written, so "other/^data.bin" stays unchanged.
    if (dset.empty() || dset.front() != '^') return std::string(dset);
    const std::string_view rest = dset.substr(1);
    if (!rest.empty() && rest.front() == '/') return std::string(rest);
    // Beside the control file: its path as written with its last component replaced.
    const std::string_view name = split_path(control_path, BareName::without_parent, PathReading::as_written).name;
    // "dir/h.ctl" with "^data.bin" drops the name "h.ctl", keeps "dir/" and gives "dir/data.bin";
    // for "h.ctl" the kept part is empty.
    return std::string(control_path.substr(0, control_path.size() - name.size())) + std::string(rest);
}
