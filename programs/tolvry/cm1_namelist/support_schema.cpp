/*
 * Checks the JSON support schema that is compiled into the program, and decodes it into a
 * two-level map from group name to field name to field type. A text is checked in a fixed order,
 * and the first failure ends the check: SHA-256 digest, parse, canonical round trip, schema name,
 * then the four declared counts. Decoding runs that same check first and then walks the "groups"
 * array one entry at a time into one table. It also keeps a running field total, which it compares
 * at the end. The no-argument forms bind the compiled text to its compiled digest.
 */
#include "cm1_namelist/support_schema.h"

#include <array>
#include <span>

#include "base/fatal.h"
#include "base/messages.h"
#include "json/json.h"
#include "json/json_access.h"
#include "sha256/sha256.h"

namespace {

// Prefix for errors about the schema's top-level members, passed as the context to
// require_string_field.
constexpr std::string_view schema_label = "CM1 support schema";

struct ExpectedCount {
    std::string_view key;
    std::uint64_t value;
};
// Each key must be present in "counts" as an unsigned integer equal to the value here. Keys are
// looked up by name, so this order only decides which error is reported first. If "groups" and
// "fields" are both wrong, the "groups" error is the one returned.
constexpr std::array<ExpectedCount, 4> expected_counts = {
    {{"groups", 25}, {"fields", 583}, {"core_fields", 341}, {"restart_write_arguments", 290}}};

Result<void> verify_counts(const JsonValue& root) {
    const Result<const JsonValue*> counts = json_require_key(root, "counts");
    if (!counts) return with_context("CM1 support schema counts", counts.error());
    for (const ExpectedCount& expected : expected_counts) {
        const Result<const JsonValue*> member = json_require_key(**counts, expected.key);
        // A missing key becomes a failed count, so both kinds of failure take the single error
        // path below and get the same "count KEY" context.
        Result<std::uint64_t> found = member ? json_as_u64(**member) : Result<std::uint64_t>(fail(member.error()));
        if (!found) return with_context("CM1 support schema count " + std::string(expected.key), found.error());
        if (*found != expected.value) {
            return fail("CM1 support schema count " + std::string(expected.key) + " is " + std::to_string(*found) +
                        "; expected " + std::to_string(expected.value));
        }
    }
    return {};
}

// Maps a type name to the enum by its position in names. This relies on names being in enum code
// order: "real32" is at index 2 and casts to NamelistFieldType::real32, which is 2. Any other
// spelling, such as "int", is refused.
Result<NamelistFieldType> field_type_from_name(std::string_view name) {
    constexpr std::array<std::string_view, 5> names = {"integer", "logical", "real32", "real64", "string"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i]) return static_cast<NamelistFieldType>(i);
    }
    return fail("CM1 support schema contains unknown field type " + quoted(name));
}

// Reads one group entry into the table, counting its fields.
Result<void> decode_group(const JsonValue& entry, SupportFieldTable& table, std::size_t& field_count) {
    const Result<std::string_view> group = require_string_field(entry, "name", "CM1 support group");
    if (!group) return fail(group.error());
    const Result<const JsonValue*> fields_member = json_require_key(entry, "fields");
    Result<std::span<const JsonValue>> fields = fields_member
                                                    ? json_as_array(**fields_member)
                                                    : Result<std::span<const JsonValue>>(fail(fields_member.error()));
    if (!fields) return with_context("CM1 support group " + std::string(*group) + " fields", fields.error());
    // The group goes into the table only after every one of its fields has decoded, so a bad field
    // never leaves a partial group behind. field_count is shared across groups and is never reset
    // here.
    SupportGroupFields decoded;
    for (const JsonValue& field : *fields) {
        const Result<std::string_view> name = require_string_field(field, "name", "CM1 support field");
        if (!name) return fail(name.error());
        const Result<std::string_view> type_name = require_string_field(field, "type", "CM1 support field");
        if (!type_name) return fail(type_name.error());
        const Result<NamelistFieldType> type = field_type_from_name(*type_name);
        if (!type) return fail(type.error());
        // Field names must be unique within one group. The same name may appear in different
        // groups, as "infall" does.
        if (!decoded.emplace(std::string(*name), *type).second) {
            return fail("CM1 support field " + std::string(*group) + "." + std::string(*name) + " is duplicated");
        }
        ++field_count;
    }
    if (!table.emplace(std::string(*group), std::move(decoded)).second) {
        return fail("CM1 support group " + std::string(*group) + " is duplicated");
    }
    return {};
}

}  // namespace

// The inverse of field_type_from_name. A value outside the five enumerators, for example one cast
// from the byte 5, stops the program.
std::string_view field_type_name(NamelistFieldType type) {
    switch (type) {
        case NamelistFieldType::integer:
            return "integer";
        case NamelistFieldType::logical:
            return "logical";
        case NamelistFieldType::real32:
            return "real32";
        case NamelistFieldType::real64:
            return "real64";
        case NamelistFieldType::string:
            return "string";
    }
    fatal_invariant("unknown namelist field type code");
}

// The digest is checked before anything is parsed, so any text that differs from the expected
// bytes fails here first. The field types inside groups are not checked on this path; an unknown
// type only shows up when the text is decoded.
Result<void> verify_support_schema_text(std::string_view text, std::string_view expected_sha256) {
    const std::string computed = sha256_hex(text);
    if (computed != expected_sha256) {
        return fail("compiled CM1 support schema SHA-256 is " + computed + "; expected " +
                    std::string(expected_sha256));
    }
    const Result<JsonValue> root = parse_canonical_json(text);
    if (!root) return with_context("compiled CM1 support schema is invalid JSON", root.error());
    // Re-serializing the parsed value must give back exactly the input bytes. This refuses extra
    // whitespace and any other non-canonical spelling that still parses.
    if (json_to_canonical_string(*root) != text) return fail("compiled CM1 support schema is not canonical JSON");
    const Result<std::string_view> name = require_string_field(*root, "schema", schema_label);
    if (!name) return fail(name.error());
    if (*name != support_schema_name) {
        return fail(std::string(schema_label) + ".schema is " + quoted(*name) + "; expected " +
                    quoted(support_schema_name));
    }
    return verify_counts(*root);
}

Result<void> verify_support_schema() {
    return verify_support_schema_text(compiled_support_schema_text, support_schema_sha256);
}

// On success the table holds every group and field from the text. On any error the partly filled
// table is dropped and only the message is returned.
Result<SupportFieldTable> decode_support_field_table_text(std::string_view text, std::string_view expected_sha256) {
    const Result<void> verified = verify_support_schema_text(text, expected_sha256);
    if (!verified) return fail(verified.error());
    const Result<JsonValue> root = parse_canonical_json(text);
    // verify_support_schema_text has just parsed this same text successfully, so a failure here is
    // treated as a program fault rather than an input error.
    if (!root) fatal_invariant("validated CM1 support JSON parses");
    const Result<const JsonValue*> groups_member = json_require_key(*root, "groups");
    Result<std::span<const JsonValue>> groups = groups_member
                                                    ? json_as_array(**groups_member)
                                                    : Result<std::span<const JsonValue>>(fail(groups_member.error()));
    if (!groups) return with_context("CM1 support schema groups", groups.error());
    SupportFieldTable table;
    std::size_t field_count = 0;
    for (const JsonValue& entry : *groups) {
        const Result<void> decoded = decode_group(entry, table, field_count);
        if (!decoded) return fail(decoded.error());
    }
    // These repeat the "groups" and "fields" values from expected_counts. They compare what was
    // actually decoded against what the "counts" object declared.
    if (groups->size() != 25 || field_count != 583) return fail("CM1 support inventory counts changed after decode");
    return table;
}

Result<SupportFieldTable> decode_support_field_table() {
    return decode_support_field_table_text(compiled_support_schema_text, support_schema_sha256);
}
