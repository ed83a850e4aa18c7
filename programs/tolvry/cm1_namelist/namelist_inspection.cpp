/*
 * Builds the inspection report of one parse as canonical JSON. The report holds the document and
 * its hash, the group order as written, the lines outside any group, each unknown assignment with
 * a best-effort decoding, the unknown-field policy, and every declared value beside its source
 * literal. For REAL fields the reading is taken again from the literal as binary64 rather than
 * from the stored value, and a literal that does not give a finite number makes the whole report
 * fail.
 */
#include "cm1_namelist/namelist_inspection.h"

#include <cmath>

#include "base/messages.h"

namespace {

// The binary64 reading of a REAL literal, as the number text of the inspection.
Result<JsonValue> declared_real_reading(std::string_view literal) {
    // The literal is read at binary64 whatever precision the field declares, so a real32 field
    // shows the decimal value of its literal, not of its rounded float.
    const Result<std::string> normalized = normalize_real_literal(trim_namelist_space(literal), "decoded value");
    if (!normalized) return fail(normalized.error());
    const std::optional<double> value = read_decimal_binary64(*normalized);
    if (!value || !std::isfinite(*value))
        return fail("CM1 NAMELIST literal " + std::string(literal) + " is not a real");
    return json_number_text(decimal_reading_text(*value));
}

// Non-REAL fields reuse the document's own spelling of the stored value.
Result<JsonValue> declared_entry(const NamelistValue& value, std::string_view literal) {
    const NamelistFieldType type = namelist_value_type(value);
    JsonValue reading;
    if (type == NamelistFieldType::real32 || type == NamelistFieldType::real64) {
        Result<JsonValue> real = declared_real_reading(literal);
        if (!real) return fail(real.error());
        reading = std::move(*real);
    } else {
        reading = namelist_value_json(value);
    }
    JsonValue entry = json_object();
    json_object_add(entry, "text", json_string(std::string(literal)));
    json_object_add(entry, "type", json_string(std::string(field_type_name(type))));
    json_object_add(entry, "value", std::move(reading));
    return entry;
}

Result<JsonValue> declared_values(const NamelistParse& parse) {
    JsonValue values = json_object();
    for (const auto& [group, fields] : parse.document.groups) {
        const auto group_literals = parse.literals.find(group);
        JsonValue group_json = json_object();
        for (const auto& [field, value] : fields) {
            // When no literal is recorded for a field, the literal stays empty.
            std::string_view literal;
            if (group_literals != parse.literals.end()) {
                const auto found = group_literals->second.find(field);
                if (found != group_literals->second.end()) literal = found->second;
            }
            Result<JsonValue> entry = declared_entry(value, literal);
            if (!entry) return fail(entry.error());
            json_object_add(group_json, field, std::move(*entry));
        }
        json_object_add(values, group, std::move(group_json));
    }
    return values;
}

// The first decoding rule that accepts the trimmed text: integer, logical, string, real.
void add_undeclared_value(std::string_view text, JsonValue& entry) {
    const std::string_view trimmed = trim_namelist_space(text);
    const auto set = [&entry](std::string_view type, JsonValue value) {
        json_object_add(entry, "value", std::move(value));
        json_object_add(entry, "value_type", json_string(std::string(type)));
    };
    std::int64_t integer = 0;
    if (read_decimal_i64(trimmed, integer) == DecimalIntegerStatus::ok) return set("integer", json_i64(integer));
    if (const std::optional<bool> logical = parse_fortran_logical(trimmed)) return set("logical", json_bool(*logical));
    if (Result<std::string> text_value = parse_quoted_string(trimmed, "undeclared value")) {
        return set("string", json_string(std::move(*text_value)));
    }
    if (const Result<std::string> normalized = normalize_real_literal(trimmed, "undeclared value")) {
        const std::optional<double> real = read_decimal_binary64(*normalized);
        if (real && std::isfinite(*real)) return set("real", json_number_text(decimal_reading_text(*real)));
    }
    set("unparsed", json_null());
}

// The entries keep the order of parse.unknown.
JsonValue undeclared_entries(const NamelistParse& parse) {
    JsonValue entries = json_array();
    for (const UnknownAssignment& unknown : parse.unknown) {
        JsonValue entry = json_object();
        json_object_add(entry, "field", json_string(unknown.field));
        json_object_add(entry, "group", json_string(unknown.group));
        json_object_add(entry, "group_declared", json_bool(unknown.group_declared));
        json_object_add(entry, "text", json_string(unknown.text));
        add_undeclared_value(unknown.text, entry);
        entries.elements.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

// Converts a binary64 value to its decimal reading text through f64_message_text.
std::string decimal_reading_text(double value) { return f64_message_text(value); }

// Fails when the stored document text does not parse or when any declared value cannot be read.
Result<std::string> build_inspection_json(const NamelistParse& parse) {
    Result<JsonValue> document = parse_canonical_json(parse.document.document_json);
    if (!document) return fail(document.error());
    Result<JsonValue> values = declared_values(parse);
    if (!values) return fail(values.error());
    JsonValue group_order = json_array();
    // group_order keeps the order recorded by the parse, unlike the document's groups, which are
    // in byte order.
    for (const std::string& group : parse.group_order)
        group_order.elements.push_back(json_string(group));
    JsonValue outside = json_array();
    for (const OutsideGroupLine& line : parse.outside_groups) {
        JsonValue entry = json_object();
        json_object_add(entry, "line", json_u64(line.line));
        json_object_add(entry, "text", json_string(line.text));
        outside.elements.push_back(std::move(entry));
    }
    JsonValue inspection = json_object();
    json_object_add(inspection, "document", std::move(*document));
    json_object_add(inspection, "document_sha256", json_string(parse.document.document_sha256));
    json_object_add(inspection, "group_order", std::move(group_order));
    json_object_add(inspection, "outside_groups", std::move(outside));
    json_object_add(inspection, "schema", json_string(std::string(namelist_inspection_schema)));
    json_object_add(inspection, "support_schema_sha256", json_string(std::string(support_schema_sha256)));
    json_object_add(inspection, "unknown", undeclared_entries(parse));
    // Any policy other than report is written as "refuse".
    json_object_add(inspection, "unknown_policy",
                    json_string(parse.unknown_policy == UnknownFieldPolicy::report ? "report" : "refuse"));
    json_object_add(inspection, "values", std::move(*values));
    return json_to_canonical_string(inspection);
}
