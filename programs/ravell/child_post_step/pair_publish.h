#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "child_post_step/child_operator_manifest.h"
#include "child_post_step/child_raw_arena.h"
#include "child_post_step/pair_documents.h"
#include "child_post_step/pair_identity.h"
#include "forecast/forecast_clock.h"
#include "forecast/forecast_contract.h"

// Publication of a post-step pair: every check runs before anything is created, then the
// pair directory is written under a hidden staging sibling, synced, and moved into place
// with one rename that never replaces anything. A failure removes the staging directory.
namespace child_post_step {

// What the command line has read and admitted.
struct PairPublication {
    PairDomain domain;
    ChildPairSource source;  // of the domain's family
    ChildOperatorManifest operator_manifest;
    std::string scheduler_extension;  // SCHEDULER.json as read, unparsed
    ForecastClock clock;
    double mass1 = 0;
    std::string checkpoint_raw;
    std::string checkpoint_raw_sha256;
    std::string history_raw;
    std::string history_raw_sha256;
    std::string new_output_dir;
};

// The facts the pair receipt prints, or the first refusal; messages of the checks pass up
// unchanged. Three steps: every check, the two frames assembled from what they admitted,
// then the pair directory staged, written, checked and moved into place.
Result<PairReceiptFacts> publish_pair(const PairPublication& publication);

// Reads a raw arena of the contract's carriers in one pass into one buffer the carriers
// view, with the whole file's and every carrier's SHA-256; the file's must equal
// `expected_sha256`. Refusals: "could not inspect child raw arena {}: {}", "child raw arena
// must be a regular non-symlink file" (a link, FIFO, directory or device, at the path or
// on the opened descriptor), "child raw arena has {} bytes; contract requires {}",
// "I/O error: {}", "child raw arena SHA-256 is {}; independently expected {}".
Result<ChildRawArena> read_child_raw_arena(std::string_view path, std::span<const ArraySpec> specs,
                                           std::string_view expected_sha256);

// The hidden sibling ".{name}.partial-{pid}-{counter}" of NEW_OUTPUT_DIR, the counter
// taken from the process-wide count of counted_staging_directory_name: "child output
// requires a UTF-8 name", "child staging path already exists".
struct PairStaging {
    std::string parent;  // "." for a bare name
    std::string name;    // the destination's final component
    std::string staging_name;
};
Result<PairStaging> pair_staging_path(std::string_view new_output_dir);

}  // namespace child_post_step
