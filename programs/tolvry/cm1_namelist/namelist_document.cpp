/*
 * Turns typed namelist groups into the canonical document JSON and its SHA-256, which together
 * serve as the namelist's identity. namelist_value_json spells each value, build_document_json
 * nests them as group, field and then a type/value pair beside fixed schema members, and
 * make_namelist_document serializes, hashes and keeps the groups. The hash covers the canonical
 * text only, so two namelists that parse to the same typed values get the same hash however they
 * were written.
 */
#include "cm1_namelist/namelist_document.h"

#include <bit>

#include "base/messages.h"
#include "sha256/sha256.h"

// REALs are written from their raw bits as strings, not as JSON numbers, so no decimal rounding
// can change them. The string case leaves the switch and is handled after it.
JsonValue namelist_value_json(const NamelistValue& value) {
    switch (namelist_value_type(value)) {
        case NamelistFieldType::integer:
            return json_i64(std::get<std::int64_t>(value));
        case NamelistFieldType::logical:
            return json_bool(std::get<bool>(value));
        case NamelistFieldType::real32:
            return json_string(f32_bits_text(std::bit_cast<std::uint32_t>(std::get<float>(value))));
        case NamelistFieldType::real64:
            return json_string(f64_bits_text(std::bit_cast<std::uint64_t>(std::get<double>(value))));
        case NamelistFieldType::string:
            break;
    }
    return json_string(std::get<std::string>(value));
}

// Groups and fields come out in the maps' byte order of names.
JsonValue build_document_json(const NamelistGroups& groups) {
    JsonValue groups_json = json_object();
    for (const auto& [group, fields] : groups) {
        JsonValue group_json = json_object();
        for (const auto& [field, value] : fields) {
            JsonValue entry = json_object();
            json_object_add(entry, "type", json_string(std::string(field_type_name(namelist_value_type(value)))));
            json_object_add(entry, "value", namelist_value_json(value));
            json_object_add(group_json, field, std::move(entry));
        }
        json_object_add(groups_json, group, std::move(group_json));
    }
    JsonValue document = json_object();
    json_object_add(document, "authority_release", json_string("CM1 r21.1"));
    json_object_add(document, "groups", std::move(groups_json));
    json_object_add(document, "schema", json_string(std::string(namelist_document_schema)));
    json_object_add(document, "support_schema_sha256", json_string(std::string(support_schema_sha256)));
    return document;
}

// The JSON and hash are built before the groups are moved into the document. Moving them first
// would serialize an empty map.
NamelistDocument make_namelist_document(NamelistGroups groups) {
    NamelistDocument document;
    document.document_json = json_to_canonical_string(build_document_json(groups));
    document.document_sha256 = sha256_hex(document.document_json);
    document.groups = std::move(groups);
    return document;
}
