#pragma once

#include <cstdint>
#include <string>

#include "lumvex_cli/lumvex_options.h"

// The time and subtitle lines the product pages print under their titles.

// "T+{seconds} S" with the valid time in its shortest positional form (a zero of either sign
// reads T+0 S), or "RECORD {record}" without one.
std::string page_time_text(const LumvexOptions& options, std::uint64_t selected_record);

// The subtitle of the single-field and supercell pages: the fixed initialization text at
// valid time zero, else "T+{seconds} S" or "RECORD {record}", after "{label} | " when a
// label was given.
std::string page_subtitle(const LumvexOptions& options, std::uint64_t selected_record);
