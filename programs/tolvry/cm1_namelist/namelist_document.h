#pragma once

#include <map>
#include <string>

#include "cm1_namelist/namelist_value.h"
#include "json/json.h"

inline constexpr std::string_view namelist_document_schema = "kz3.cm1-r21.1-namelist-document/v1";

// Group name -> field name -> typed value, both levels in byte order of the names.
using NamelistFields = std::map<std::string, NamelistValue, std::less<>>;
using NamelistGroups = std::map<std::string, NamelistFields, std::less<>>;

// The identity of a typed namelist: its canonical document text and that text's SHA-256.
struct NamelistDocument {
    std::string document_json;
    std::string document_sha256;
    NamelistGroups groups;
};

JsonValue build_document_json(const NamelistGroups& groups);
NamelistDocument make_namelist_document(NamelistGroups groups);

// The document's spelling of one value: a JSON number, boolean, bit-pattern string or text.
JsonValue namelist_value_json(const NamelistValue& value);
