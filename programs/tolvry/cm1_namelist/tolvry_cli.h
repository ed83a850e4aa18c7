#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

std::string_view tolvry_usage_text();
inline constexpr std::string_view tolvry_interface_line =
    "kz3.cm1-r21.1-namelist-cli/v2;document_schema=kz3.cm1-r21.1-namelist-document/v1;"
    "support_schema=kz3.cm1-r21.1-configuration-support/v1;binding_schema=kz3.cm1-r21.1-configuration-binding/v1;"
    "inspection_schema=kz3.cm1-r21.1-namelist-inspection/v1";

// Runs one tolvry command over the argument words (program name excluded). Returns the
// text for standard output, without its final line feed, or the refusal message.
Result<std::string> run_tolvry(std::span<const std::string_view> words);
