/*
 * Turns namelist bytes into a NamelistParse: parse_namelist checks length and ASCII, decodes the
 * support field table, strips '!' comments, then read_top_level walks the stripped text with one
 * forward-only cursor held in ParseState. Each group goes through read_group, read_group_body and
 * read_assignment; declared fields are typed by parse_typed_value and kept with their literal
 * text, while undeclared groups, fields and outside text are refused under refuse or recorded
 * under report. The first refusal is passed up unchanged, and the document is built from declared
 * groups only.
 */
#include "cm1_namelist/namelist_parser.h"

#include <algorithm>
#include <set>

#include "base/messages.h"

namespace {

// Commas separate assignments and groups, but is_blank leaves them out, so "dx , = 1" is refused
// where '=' was expected.
bool is_separator(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ','; }
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void skip_while(NamelistCursor& cursor, bool (*skip)(char)) {
    while (!cursor.at_end() && skip(cursor.byte()))
        ++cursor.at;
}

// The state of one parse: the schema table, the cursor and what has been read so far.
struct ParseState {
    const SupportFieldTable& table;
    UnknownFieldPolicy policy;
    NamelistCursor cursor;
    NamelistGroups groups;
    NamelistParse result;
    // Undeclared groups never enter groups, so under report this set alone catches a second group
    // of the same undeclared name.
    std::set<std::string, std::less<>> undeclared_groups;
    // Line numbers are counted incrementally: the cursor only moves forward.
    std::size_t counted_up_to = 0;
    std::uint64_t line_at_counted = 1;

    // at must not be below the last at passed, since only the newlines between the two are added;
    // line_of(5) then line_of(12) counts those in [0,5) and then [5,12), each once.
    std::uint64_t line_of(std::size_t at) {
        line_at_counted +=
            static_cast<std::uint64_t>(std::count(cursor.text.begin() + static_cast<std::ptrdiff_t>(counted_up_to),
                                                  cursor.text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        counted_up_to = at;
        return line_at_counted;
    }
};

// Report policy: text up to the next "&" or "$" that is followed by a letter becomes
// outside-group lines.
void read_outside_text(ParseState& state) {
    const std::string_view text = state.cursor.text;
    const std::size_t start = state.cursor.at;
    // end starts one past start so the first byte is always taken, even an '&' or '$' that
    // read_top_level handed over because an end keyword follows it; otherwise the top-level loop
    // would not advance.
    std::size_t end = start + 1;
    while (end < text.size() &&
           !((text[end] == '&' || text[end] == '$') && end + 1 < text.size() && is_ascii_letter(text[end + 1]))) {
        ++end;
    }
    end = std::min(end, text.size());
    const std::uint64_t first_line = state.line_of(start);
    std::uint64_t index = 0;
    std::size_t piece_start = start;
    while (piece_start <= end) {
        const std::size_t newline = text.find('\n', piece_start);
        const std::size_t piece_end = newline == std::string_view::npos || newline > end ? end : newline;
        const std::string_view piece = trim_namelist_space(text.substr(piece_start, piece_end - piece_start));
        if (!piece.empty()) state.result.outside_groups.push_back({std::string(piece), first_line + index});
        if (piece_end == end) break;
        piece_start = piece_end + 1;
        ++index;
    }
    state.cursor.at = end;
}

// Under report, an undeclared assignment may be a list: further tokens that start like a
// value are joined to its text.
Result<std::string> read_unknown_list(ParseState& state, std::string text) {
    NamelistCursor& cursor = state.cursor;
    for (;;) {
        // Each probe starts from remembered, so a token that does not start like a value is given
        // back: in "g = 1, 2 h = ", 2 is joined to give "1, 2" and the cursor returns to just
        // after 2, so h is read as the next field.
        const std::size_t remembered = cursor.at;
        skip_while(cursor, is_separator);
        const bool starts_value =
            !cursor.at_end() && (std::string_view("0123456789\"'+-.").find(cursor.byte()) != std::string_view::npos);
        if (!starts_value) {
            cursor.at = remembered;
            return text;
        }
        const Result<std::string> token = scan_value_token(cursor);
        if (!token) return fail(token.error());
        if (token->empty()) {
            cursor.at = remembered;
            return text;
        }
        text.append(", ").append(*token);
    }
}

Result<void> read_assignment(ParseState& state, const std::string& group, const SupportGroupFields* declared_fields,
                             NamelistFields& values, std::map<std::string, std::string, std::less<>>& literals) {
    NamelistCursor& cursor = state.cursor;
    Result<std::string> field = scan_identifier(cursor, "NAMELIST field");
    if (!field) return fail(field.error());
    skip_while(cursor, is_blank);
    if (cursor.at_end() || cursor.byte() != '=') {
        return fail("CM1 NAMELIST byte " + std::to_string(cursor.at) + ": expected '=' after NAMELIST field");
    }
    ++cursor.at;
    skip_while(cursor, is_blank);
    Result<std::string> token = scan_value_token(cursor);
    if (!token) return fail(token.error());
    const NamelistFieldType* declared_type = nullptr;
    if (declared_fields) {
        const auto found = declared_fields->find(*field);
        if (found != declared_fields->end()) declared_type = &found->second;
    }
    if (declared_type) {
        if (values.contains(*field)) {
            return fail("CM1 NAMELIST field " + group + "." + *field + " is assigned more than once");
        }
        Result<NamelistValue> value = parse_typed_value(*declared_type, *token, group + "." + *field);
        if (!value) return fail(value.error());
        // The literal is stored before field is moved into values on the next line; the duplicate
        // check above runs before typing, so a repeated field is refused even when its second
        // literal is invalid.
        literals.emplace(*field, *token);
        values.emplace(std::move(*field), std::move(*value));
        return {};
    }
    if (state.policy == UnknownFieldPolicy::refuse) {
        return fail("CM1 NAMELIST field " + group + "." + *field + " is not declared by r21.1");
    }
    Result<std::string> text = read_unknown_list(state, std::move(*token));
    if (!text) return fail(text.error());
    // The last member records whether the group itself is declared, so an undeclared field in a
    // declared group is kept here while that group's declared fields still go to values.
    state.result.unknown.push_back({group, std::move(*field), std::move(*text), declared_fields != nullptr});
    return {};
}

// The assignments of one group up to its terminator; declared groups are then stored.
Result<void> read_group_body(ParseState& state, const std::string& group, const SupportGroupFields* declared_fields) {
    NamelistCursor& cursor = state.cursor;
    NamelistFields values;
    std::map<std::string, std::string, std::less<>> literals;
    for (;;) {
        skip_while(cursor, is_separator);
        if (cursor.at_end()) return fail("CM1 NAMELIST group " + quoted(group) + " is missing its '/' terminator");
        if (cursor.byte() == '/') {
            ++cursor.at;
            break;
        }
        // Both '&end' and '$end' close a group whatever its opener was; any other word after an
        // opener means the group ran into the next one.
        if (cursor.byte() == '&' || cursor.byte() == '$') {
            ++cursor.at;
            const Result<std::string> word = scan_identifier(cursor, "NAMELIST terminator");
            if (!word) return fail(word.error());
            if (*word == "end") break;
            return fail("CM1 NAMELIST group " + quoted(group) + " is missing its '/' terminator before '&" + *word +
                        "'");
        }
        const Result<void> assigned = read_assignment(state, group, declared_fields, values, literals);
        if (!assigned) return assigned;
    }
    if (declared_fields) {
        state.groups.emplace(group, std::move(values));
        state.result.literals.emplace(group, std::move(literals));
    }
    return {};
}

Result<void> read_group(ParseState& state) {
    ++state.cursor.at;  // the opener
    Result<std::string> group = scan_identifier(state.cursor, "NAMELIST group");
    if (!group) return fail(group.error());
    // The name enters group_order before any check, so under report undeclared groups appear there
    // in file order among the declared ones.
    state.result.group_order.push_back(*group);
    const auto declared = state.table.find(*group);
    if (declared != state.table.end()) {
        if (state.groups.contains(*group))
            return fail("CM1 NAMELIST group " + quoted(*group) + " appears more than once");
        return read_group_body(state, *group, &declared->second);
    }
    if (state.policy == UnknownFieldPolicy::refuse) {
        return fail("CM1 NAMELIST group " + quoted(*group) + " is not declared by r21.1");
    }
    if (!state.undeclared_groups.insert(*group).second) {
        return fail("CM1 NAMELIST group " + quoted(*group) + " appears more than once");
    }
    return read_group_body(state, *group, nullptr);
}

Result<void> read_top_level(ParseState& state) {
    NamelistCursor& cursor = state.cursor;
    for (;;) {
        skip_while(cursor, is_separator);
        if (cursor.at_end()) return {};
        const bool opener = cursor.byte() == '&' || cursor.byte() == '$';
        const bool report = state.policy == UnknownFieldPolicy::report;
        // Under report, an opener where is_end_keyword holds just past it is not a group and falls
        // to read_outside_text; under refuse, any byte that is not an opener is refused with its
        // offset in the stripped text.
        if (opener && !(report && is_end_keyword(NamelistCursor{cursor.text, cursor.at + 1}))) {
            const Result<void> read = read_group(state);
            if (!read) return read;
            continue;
        }
        if (!report) return fail("CM1 NAMELIST byte " + std::to_string(cursor.at) + ": expected '&group' at top level");
        read_outside_text(state);
    }
}

}  // namespace

// Drops each '!' outside quotes through its line feed, putting one line feed back unless the
// output already ends in one, and ends nonempty output with a line feed. A quote stays open only
// to its line's end; a doubled quote closes and reopens, so 'a!b' and 'wo''rd' keep all their
// bytes. A leading "! header\n" becomes "\n".
std::string strip_namelist_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    const auto end_line_early = [&out] {
        if (out.empty() || out.back() != '\n') out.push_back('\n');
    };
    std::size_t at = 0;
    while (at < text.size()) {
        char open_quote = 0;
        bool line_done = false;
        while (at < text.size() && !line_done) {
            const char c = text[at++];
            if (c == '\n') {
                out.push_back(c);
                line_done = true;
            } else if (open_quote != 0) {
                out.push_back(c);
                if (c == open_quote) open_quote = 0;
            } else if (c == '"' || c == '\'') {
                out.push_back(c);
                open_quote = c;
            } else if (c == '!') {
                const std::size_t newline = text.find('\n', at);
                at = newline == std::string_view::npos ? text.size() : newline + 1;
                end_line_early();
                line_done = true;
            } else {
                out.push_back(c);
            }
        }
        if (!line_done) end_line_early();  // the last line had no line feed
    }
    return out;
}

Result<NamelistParse> parse_namelist(std::string_view bytes, UnknownFieldPolicy policy) {
    if (bytes.empty() || bytes.size() > namelist_max_nbytes) return fail("CM1 NAMELIST length is outside its v1 cap");
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 128; })) {
        return fail("CM1 NAMELIST must use ASCII source bytes");
    }
    const Result<SupportFieldTable> table = decode_support_field_table();
    if (!table) return fail(table.error());
    const std::string stripped = strip_namelist_comments(bytes);
    ParseState state{*table, policy, NamelistCursor{stripped, 0}, {}, {}, {}, 0, 1};
    state.result.unknown_policy = policy;
    const Result<void> read = read_top_level(state);
    if (!read) return fail(read.error());
    // A namelist whose only groups are empty undeclared ones, such as "&nosuch /" under report,
    // still counts as having none, while one declared group with no assignments is enough.
    if (state.groups.empty() && state.result.unknown.empty()) return fail("CM1 NAMELIST contains no groups");
    state.result.document = make_namelist_document(std::move(state.groups));
    return std::move(state.result);
}

Result<NamelistDocument> parse_namelist_document(std::string_view bytes) {
    // Refuse makes any undeclared group or field, or any text outside groups, a refusal.
    Result<NamelistParse> parse = parse_namelist(bytes, UnknownFieldPolicy::refuse);
    if (!parse) return fail(parse.error());
    return std::move(parse->document);
}
