#pragma once

// Helpers for the tolvry tests only.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cm1_namelist/namelist_value.h"
#include "test_support/test_support.h"

// Runs the built tolvry program.
inline ProgramRun run_tolvry_program(const std::vector<std::string>& args, const std::filesystem::path& dir = {}) {
    return run_program(program_path("tolvry"), args, {}, {}, dir);
}

// Runs tolvry_json_oracle.py (python's json and hashlib) with these arguments.
inline ProgramRun run_json_oracle(const std::vector<std::string>& args) {
    std::vector<std::string> words = {TOLVRY_JSON_ORACLE};
    words.insert(words.end(), args.begin(), args.end());
    return run_python(words);
}

// A typed value as one comparable word, the REALs by their bits.
inline std::string namelist_value_test_text(const NamelistValue& value) {
    char buffer[32];
    switch (namelist_value_type(value)) {
        case NamelistFieldType::integer:
            return std::to_string(std::get<std::int64_t>(value));
        case NamelistFieldType::logical:
            return std::get<bool>(value) ? "true" : "false";
        case NamelistFieldType::real32:
            std::snprintf(buffer, sizeof buffer, "%08x", std::bit_cast<std::uint32_t>(std::get<float>(value)));
            return buffer;
        case NamelistFieldType::real64:
            std::snprintf(buffer, sizeof buffer, "%016llx",
                          static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(std::get<double>(value))));
            return buffer;
        case NamelistFieldType::string:
            break;
    }
    return "string:" + std::get<std::string>(value);
}
