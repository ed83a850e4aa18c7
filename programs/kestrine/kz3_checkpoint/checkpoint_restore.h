#pragma once

#include <string_view>

#include "base/result.h"
#include "kz3_checkpoint/checkpoint_inspect.h"
#include "kz3_checkpoint/restore_documents.h"

// Writes the carriers of an inspected checkpoint back out, bit for bit, into a new
// directory with its manifest and receipt. The directory is built under a hidden sibling
// name, synced, and moved into place without replacing anything: the destination either
// appears complete or not at all.
Result<RestoreOutcome> restore_forecast_checkpoint(const CheckpointInspection& inspection,
                                                   std::string_view destination);
