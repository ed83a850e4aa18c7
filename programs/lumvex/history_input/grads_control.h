#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// A GrADS control file as lumvex reads it: the data file, the grid counts and the
// variables whose planes make up one record.

struct GradsVariable {
    std::string name;               // as written
    std::uint64_t levels = 1;       // a written 0 (a surface variable) counts as 1
    std::uint64_t first_level = 0;  // index of its first plane within a record
};

struct GradsControl {
    std::string dset;  // as written after the keyword
    std::uint64_t xdef = 0, ydef = 0, tdef = 0;
    std::vector<GradsVariable> variables;
    std::uint64_t total_levels = 0;  // planes in one record
    bool big_endian = false;
};

// Parses the control text. `control_path` is the path as given; refusals show it as text.
// Keywords are read case-blind; dset, xdef, ydef, tdef, options and vars blocks count,
// every other keyword is ignored. Options that change the data layout in ways this reader
// does not follow (sequential, yrev, zrev, template) are refused rather than misread.
Result<GradsControl> parse_grads_control(std::string_view text, std::string_view control_path);

// The data file: a dset starting with "^" is relative to the control file's directory,
// anything else is used as written.
std::string grads_data_path(std::string_view control_path, std::string_view dset);
