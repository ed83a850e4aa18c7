#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

// fendrel's export: one history frame directory rewritten as a GrADS data file and
// descriptor per C-grid family, and the JSON report line of what was written.

inline constexpr std::string_view fendrel_abi = "nimbrel-cm1-fendrel/v1";

struct FendrelOptions {
    std::string frame;
    std::string out;
    std::string prefix = "cm1out";
    double dx = 0, dy = 0, dz = 0;
};

// Returns the report line (no line feed) or one message. Every input is checked before
// the first output file is created or truncated.
Result<std::string> export_history_frame(const FendrelOptions& options);

// The text between double quotes with " and \ escaped, a line feed as \n and every other
// character below 0x20 as \u00XX, so the report is always valid JSON.
std::string json_quote(std::string_view text);
