#pragma once

#include <string_view>

#include "base/atomic_publish.h"
#include "base/result.h"
#include "forecast/artifact_container.h"
#include "forecast/artifact_kind.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// The refusals of a sealed file's publication, "snapshot output ..." and "... atomic
// snapshot ...", worded alike for forecast artifacts and sarnet's scientific snapshots.
const NewFileTexts& snapshot_output_texts();

// Writes a new artifact file and never replaces anything: a same-directory temporary is
// created exclusively, written, synced and hard-linked to the target name; the parent
// directory is synced after the link. The whole-artifact SHA-256 is computed from memory
// on one worker while the file is written.
Result<PublishedForecastArtifact> publish_forecast_artifact_of_kind(std::string_view target_path,
                                                                    const ForecastContract& contract,
                                                                    const ForecastFrame& frame, ArtifactKind kind);

// The checkpoint kind.
Result<PublishedForecastArtifact> publish_forecast_artifact(std::string_view target_path,
                                                            const ForecastContract& contract,
                                                            const ForecastFrame& frame);
