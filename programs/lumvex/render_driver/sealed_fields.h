#pragma once

#include "base/result.h"
#include "lumvex_cli/lumvex_options.h"
#include "render_driver/render_history.h"

// The fields of a sealed checkpoint (cm1fcp) or history frame (cm1fhs): the artifact is
// read and verified once against the independently given contract SHA-256, every field is
// resolved from its carriers (for a reduced history frame also from the rebuilt prs and
// zf), checked against the grid of the command line and widened exactly to binary64. An
// absent options.valid_seconds becomes the artifact's model time.
Result<SelectedFields> acquire_sealed_fields(LumvexOptions& options);
