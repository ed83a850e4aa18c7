#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cartesian_restart/restart_build.h"

// The dorvish command line: the form is chosen by the number of words and the first word,
// its arguments are converted in a fixed order, one command runs. Returns the text to print
// on standard output, or the refusal to print after "dorvish: ". Words are bytes: paths
// are used as given, and every other word must pass its own form check.
Result<std::string> run_dorvish(std::span<const std::string_view> words);

// The eight usage lines, without a line break after the last.
std::string dorvish_usage_text();

// Converts the 14 words of `build` (command word included) in their fixed order: STEP,
// MODEL_TIME_F64_BITS, DT_F64_BITS, PHYSICS_STEP, SOLVE3_STEP, the domain locations,
// MASS1_F64_BITS, SCHEDULER.json (read, not validated), INVENTORY.json, then the clock.
Result<RestartBuildInputs> convert_build_arguments(std::span<const std::string_view> words);
