#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "history_grads/fendrel_export.h"

inline constexpr std::string_view fendrel_usage =
    "usage: --frame FRAME_DIR --out OUT_DIR --dx M --dy M --dz M [--prefix NAME]";

// The whole program: the words after the program name in, the line to print (the
// interface name or the report) or one message out.
Result<std::string> run_fendrel(std::span<const std::string> words);

// The options, checked: both paths present, the three spacings finite and positive.
Result<FendrelOptions> parse_fendrel_args(std::span<const std::string> words);
