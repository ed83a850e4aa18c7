#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cm1_namelist/namelist_parser.h"

// The commands of tolvry after dispatch. Each returns the standard output text without its
// final line feed, or the refusal; outputs are written before the text is returned.
Result<std::string> run_inspect_document(std::string_view input_path);
Result<std::string> run_inspect_json(std::string_view input_path, UnknownFieldPolicy policy);
Result<std::string> run_normalize(std::string_view input_path, std::string_view output_path);
Result<std::string> run_bind(std::string_view input_path, std::string_view output_path);
Result<std::string> run_check_checkpoint(std::string_view input_path);
