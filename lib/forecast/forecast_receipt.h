#pragma once

#include <string>

#include "forecast/artifact_container.h"
#include "forecast/artifact_reader.h"

// The canonical JSON text of the forecast receipt (nimbrel-cm1.forecast-vorn-receipt/v1),
// without a trailing newline. Cannot fail.
std::string forecast_receipt_json(const PublishedForecastArtifact& facts);
std::string forecast_receipt_json(const ForecastArtifact& artifact);
