#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "child_post_step/pair_inspect.h"
#include "child_post_step/pair_restore_documents.h"
#include "forecast/forecast_frame.h"

// Restore of a published pair: after the full inspection, both raw arenas are written
// bit for bit into a new directory beside a restore manifest and receipt. The directory
// is filled under a hidden sibling name, synced and moved into place without replacing
// anything, so the destination holds all four files, complete and on disk, or nothing.
namespace child_post_step {

// Refusals in order: every refusal of inspect_pair, "refusing to replace child post-step
// restore destination {}", "child restore output parent does not exist", the staging
// name's refusals, then those of writing. The arenas are written from the artifacts the
// inspection verified; the files are not read a second time. `after_inspection` runs
// between the two (a seam for tests that swap the pair's files).
Result<RestoreFacts> restore_pair(const ChildPairSource& source, std::string_view pair_directory,
                                  std::string_view destination, const PairPins& pins, const PairDomain& domain,
                                  const std::function<void()>& after_inspection = {});

// What restore_pair does once the inspection has passed: the destination's checks, then
// the restore directory staged, filled, checked once synced ("child post-step restore
// ..." of check_directory_inventory) and moved into place.
Result<RestoreFacts> restore_inspected_pair(const InspectedPair& inspected, std::string_view destination);

// Fills the open staging directory: both arena files, each read back and proven equal to
// the inspected raw arena ("child restored arena changed raw bits"), the manifest and the
// receipt. The caller removes the directory on a failure.
Result<RestoreFacts> write_restore_directory(int staging_fd, const std::string& staging_path,
                                             const InspectedPair& inspected);

}  // namespace child_post_step
