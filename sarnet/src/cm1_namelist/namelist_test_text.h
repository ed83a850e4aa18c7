/*
 * Renders a NamelistValue for test comparisons, using its declared field type to pick which
 * variant alternative to read.
 */
#pragma once

// Tests only: a typed value as one comparable word, the REALs by their bits.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cm1_namelist/namelist_value.h"

inline std::string namelist_value_test_text(const NamelistValue& value) {
    char buffer[32];
    switch (namelist_value_type(value)) {
        case NamelistFieldType::integer:
            return std::to_string(std::get<std::int64_t>(value));
        case NamelistFieldType::logical:
            return std::get<bool>(value) ? "true" : "false";
        case NamelistFieldType::real32:
            // The float's bits become eight zero-padded hex digits, so equal text means
            // bit-identical values, signed zeros and NaN payloads included.
            std::snprintf(buffer, sizeof buffer, "%08x", std::bit_cast<std::uint32_t>(std::get<float>(value)));
            return buffer;
        case NamelistFieldType::real64:
            std::snprintf(buffer, sizeof buffer, "%016llx",
                          static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(std::get<double>(value))));
            return buffer;
        case NamelistFieldType::string:
            // Strings leave the switch and take the prefixed form below it.
            break;
    }
    return "string:" + std::get<std::string>(value);
}
