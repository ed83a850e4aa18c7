#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// The kestrine command line: one form chosen by the number of words and the first word,
// its arguments read in a fixed order, one handler run. Returns the text to print on
// standard output, or the refusal to print after "kestrine: ".
Result<std::string> run_kestrine(std::span<const std::string_view> words);

std::string kestrine_usage_text();
