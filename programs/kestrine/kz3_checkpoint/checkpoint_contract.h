#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "forecast/forecast_contract.h"
#include "json/json.h"
#include "kz3_checkpoint/capture_selection.h"

// The checkpoint contract: a pure function of the capture selection and the operator
// manifest digest. Build seals it, inspect and restore rebuild it and require equality,
// layout prints its digest.
Result<ForecastContract> build_checkpoint_contract(const CaptureSelection& selection,
                                                   std::string_view operator_manifest_sha256);

// The execution identity document: the same for every selection of one operator manifest.
JsonValue execution_identity_document(std::string_view operator_manifest_sha256);
