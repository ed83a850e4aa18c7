#pragma once

#include <string>

#include "base/result.h"
#include "cm1_namelist/namelist_parser.h"

inline constexpr std::string_view namelist_inspection_schema = "kz3.cm1-r21.1-namelist-inspection/v1";

// The inspection of a full parse: the document with every literal as written, a decimal
// reading of each REAL, the group order, outside text and, under report, the undeclared
// assignments with a best-effort decoding. Canonical JSON text.
Result<std::string> build_inspection_json(const NamelistParse& parse);

// The number text of a decimal reading: shortest round-trip digits, positional from 1e-4
// up to 1e16 (1.0, 0.5, -0.0), otherwise exponent form without "+" (1e16, 2.5e-7).
std::string decimal_reading_text(double value);
