#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

// Runs one sarnet command from the words after the program name: the text for standard
// output, or the failure text the entry point prints behind "sarnet: ".
Result<std::string> run_sarnet(std::span<const std::string_view> words);

// The usage text, twelve lines without a final line feed.
std::string sarnet_usage_text();
