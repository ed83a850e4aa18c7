/*
 * Renders a parsed CM1 namelist document as a single canonical text and proves that text reads
 * back to the same typed assignments. render_canonical_namelist walks groups and fields in their
 * containers' iteration order and writes each value by its type through append_value.
 * normalize_round_trip parses that text again and compares it with the original by groups, bit for
 * bit through same_groups, and by document JSON and digest. normalize_receipt_text builds the
 * receipt JSON by hand with its keys in sorted order.
 */
#include "cm1_namelist/canonical_namelist.h"

#include <bit>

#include "cm1_namelist/namelist_parser.h"
#include "float_text/float_text.h"

namespace {

// Integers in decimal, logicals as .true. or .false., REALs through the positional formatters;
// strings fall through the switch to be quoted.
void append_value(const NamelistValue& value, std::string& out) {
    switch (namelist_value_type(value)) {
        case NamelistFieldType::integer:
            out.append(std::to_string(std::get<std::int64_t>(value)));
            return;
        case NamelistFieldType::logical:
            out.append(std::get<bool>(value) ? ".true." : ".false.");
            return;
        case NamelistFieldType::real32:
            out.append(format_f32_positional(std::get<float>(value)));
            return;
        case NamelistFieldType::real64:
            out.append(format_f64_positional(std::get<double>(value)));
            return;
        case NamelistFieldType::string:
            // break rather than return, so the string case is written by the code after the
            // switch.
            break;
    }
    out.push_back('\'');
    for (const char c : std::get<std::string>(value)) {
        out.push_back(c);
        // A quote inside the value is doubled: O'Hara is written as 'O''Hara'.
        if (c == '\'') out.push_back(c);
    }
    out.push_back('\'');
}

// Equal kind and payload; REALs by bit pattern, so -0 and 0 differ.
bool same_value(const NamelistValue& a, const NamelistValue& b) {
    // Different variant alternatives never compare equal, so an INTEGER 1 and a REAL 1 differ.
    if (a.index() != b.index()) return false;
    switch (namelist_value_type(a)) {
        case NamelistFieldType::real32:
            return std::bit_cast<std::uint32_t>(std::get<float>(a)) == std::bit_cast<std::uint32_t>(std::get<float>(b));
        case NamelistFieldType::real64:
            return std::bit_cast<std::uint64_t>(std::get<double>(a)) ==
                   std::bit_cast<std::uint64_t>(std::get<double>(b));
        // Integers, logicals and strings compare by value.
        default:
            return a == b;
    }
}

bool same_groups(const NamelistGroups& a, const NamelistGroups& b) {
    // Sizes are checked first so the paired iterators, stepping together, never run past either
    // end; the walk relies on both maps ordering their keys the same way.
    if (a.size() != b.size()) return false;
    for (auto ga = a.begin(), gb = b.begin(); ga != a.end(); ++ga, ++gb) {
        if (ga->first != gb->first || ga->second.size() != gb->second.size()) return false;
        for (auto fa = ga->second.begin(), fb = gb->second.begin(); fa != ga->second.end(); ++fa, ++fb) {
            if (fa->first != fb->first || !same_value(fa->second, fb->second)) return false;
        }
    }
    return true;
}

}  // namespace

// A group with no fields still gets its & line and closing /.
std::string render_canonical_namelist(const NamelistDocument& document) {
    std::string out;
    for (const auto& [group, fields] : document.groups) {
        out.append("&").append(group).push_back('\n');
        for (const auto& [field, value] : fields) {
            out.append(" ").append(field).append(" = ");
            append_value(value, out);
            out.append(",\n");
        }
        out.append("/\n");
    }
    return out;
}

Result<void> normalize_round_trip(const NamelistDocument& document) {
    // A parse failure of the canonical text is returned unchanged, for example a field the parser
    // does not declare.
    const Result<NamelistDocument> reread = parse_namelist_document(render_canonical_namelist(document));
    if (!reread) return fail(reread.error());
    // The re-read document must match in typed groups, document_json and document_sha256, so a
    // document whose groups were edited after parsing is refused.
    if (!same_groups(document.groups, reread->groups) || reread->document_json != document.document_json ||
        reread->document_sha256 != document.document_sha256) {
        return fail("CM1 canonical NAMELIST does not preserve every typed assignment");
    }
    return {};
}

std::uint64_t count_assignments(const NamelistDocument& document) {
    std::uint64_t count = 0;
    for (const auto& [group, fields] : document.groups)
        count += fields.size();
    return count;
}

// Keys in sorted order with no spaces; the receipt depends only on the digest and the two counts,
// not on the source spelling.
std::string normalize_receipt_text(const NamelistDocument& document) {
    return "{\"assignment_count\":" + std::to_string(count_assignments(document)) + ",\"document_sha256\":\"" +
           document.document_sha256 + "\",\"group_count\":" + std::to_string(document.groups.size()) +
           ",\"schema\":\"kz3.cm1-r21.1-namelist-normalize-receipt/v1\",\"support_schema_sha256\":\"" +
           std::string(support_schema_sha256) + "\"}";
}
