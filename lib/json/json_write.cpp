/*
 * Turns a JsonValue tree into canonical JSON text with no whitespace. Object members are written
 * sorted by key bytes, and numbers are written as the exact text they hold. Strings are escaped so
 * that only printable ASCII other than quote and backslash appears plain. write_value recurses
 * over the tree, and write_object sorts only when the members are not already in order.
 * write_json_string also copes with bytes that are not UTF-8, so writing has no failure path.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/json.h"

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Bytes that end a run of characters written as they stand: everything outside the
// printable ASCII range, the double quote and the backslash.
constexpr std::array<bool, 256> stops_plain_run = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = b < 0x20 || b >= 0x7f || b == '"' || b == '\\';
    return table;
}();

void append_unit_escape(std::uint32_t unit, std::string& out) {
    const char escape[6] = {'\\',
                            'u',
                            hex_digits[(unit >> 12) & 0xf],
                            hex_digits[(unit >> 8) & 0xf],
                            hex_digits[(unit >> 4) & 0xf],
                            hex_digits[unit & 0xf]};
    out.append(escape, sizeof escape);
}

// Code points above the basic plane become a surrogate pair. For 0x1f600, subtracting 0x10000
// leaves 0xf600; its top ten bits 0x3d give d83d and its low ten bits 0x200 give de00.
void append_code_point_escape(char32_t cp, std::string& out) {
    if (cp < 0x10000) return append_unit_escape(cp, out);
    const char32_t offset = cp - 0x10000;
    append_unit_escape(0xd800 + (offset >> 10), out);
    append_unit_escape(0xdc00 + (offset & 0x3ff), out);
}

void append_ascii_escape(unsigned char b, std::string& out) {
    switch (b) {
        case '"':
            out.append("\\\"");
            return;
        case '\\':
            out.append("\\\\");
            return;
        case '\b':
            out.append("\\b");
            return;
        case '\t':
            out.append("\\t");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\f':
            out.append("\\f");
            return;
        case '\r':
            out.append("\\r");
            return;
        default:
            append_unit_escape(b, out);
    }
}

// Equal neighbouring keys count as ascending. Any order accepted here matches what the stable sort
// would produce.
bool keys_ascending(const std::vector<JsonMember>& members) {
    return std::is_sorted(members.begin(), members.end(),
                          [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
}

void write_value(const JsonValue& value, std::string& out);

void write_member(const JsonMember& member, std::string& out) {
    write_json_string(member.key, out);
    out.push_back(':');
    write_value(member.value, out);
}

void write_object(const JsonValue& object, std::string& out) {
    out.push_back('{');
    // Members read from canonical text are already in key order: no sort is needed,
    // and the stable sort would keep that order anyway.
    if (keys_ascending(object.members)) {
        for (std::size_t i = 0; i < object.members.size(); ++i) {
            if (i != 0) out.push_back(',');
            write_member(object.members[i], out);
        }
    } else {
        // The pointers refer into object.members, which stays unchanged while they are written.
        const std::vector<const JsonMember*> sorted = sorted_members(object);
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i != 0) out.push_back(',');
            write_member(*sorted[i], out);
        }
    }
    out.push_back('}');
}

// Number text is copied verbatim, so the output is only as canonical as the stored spelling.
void write_value(const JsonValue& value, std::string& out) {
    switch (value.kind) {
        case JsonKind::null:
            out.append("null");
            return;
        case JsonKind::boolean:
            out.append(value.boolean ? "true" : "false");
            return;
        case JsonKind::number:
            out.append(value.text);
            return;
        case JsonKind::string:
            write_json_string(value.text, out);
            return;
        case JsonKind::array:
            out.push_back('[');
            for (std::size_t i = 0; i < value.elements.size(); ++i) {
                if (i != 0) out.push_back(',');
                write_value(value.elements[i], out);
            }
            out.push_back(']');
            return;
        case JsonKind::object:
            write_object(value, out);
            return;
    }
}

}  // namespace

// Each plain run is copied in one append, then the byte that stopped the run is escaped.
void write_json_string(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t run_end = at;
        while (run_end < text.size() && !stops_plain_run[static_cast<unsigned char>(text[run_end])])
            ++run_end;
        out.append(text, at, run_end - at);
        at = run_end;
        if (at == text.size()) break;
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            append_ascii_escape(b, out);
            ++at;
            continue;
        }
        // Parsed texts are UTF-8; a built text that is not gets U+FFFD for each
        // maximal invalid subpart, so the writer still cannot fail.
        Utf8Error error;
        const std::optional<Utf8Step> step = decode_utf8_at(text, at, error);
        append_code_point_escape(step ? step->code_point : char32_t{0xfffd}, out);
        // A valid sequence advances by its length and an invalid one by its refused bytes. An
        // incomplete sequence consumes the rest of the text, so it yields a single U+FFFD.
        at += step ? step->nbytes : error.invalid_nbytes == 0 ? text.size() - at : error.invalid_nbytes;
    }
    out.push_back('"');
}

// Appends to out without clearing it.
void write_canonical_json(const JsonValue& value, std::string& out) { write_value(value, out); }

std::string json_to_canonical_string(const JsonValue& value) {
    std::string out;
    write_value(value, out);
    return out;
}

// Returns pointers into object.members, valid only while that vector is unchanged. The stable sort
// keeps members with equal keys in their stored order.
std::vector<const JsonMember*> sorted_members(const JsonValue& object) {
    std::vector<const JsonMember*> sorted;
    sorted.reserve(object.members.size());
    for (const JsonMember& member : object.members)
        sorted.push_back(&member);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
    return sorted;
}
