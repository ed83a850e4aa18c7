#pragma once

#include <string>

#include "base/result.h"
#include "child_post_step/pair_documents.h"
#include "child_post_step/pair_publish.h"
#include "forecast/forecast_contract.h"
#include "forecast/forecast_frame.h"

// The last step of publish_pair, for it and its tests: the pair as it is written.
namespace child_post_step {

// Everything the pair directory is written from, once every check has passed. The frames
// view the checked arenas and texts, which outlive it.
struct PairToWrite {
    const PairPublication& publication;
    const ForecastContract& checkpoint_contract;
    const ForecastContract& history_contract;
    ForecastFrame checkpoint_frame;
    ForecastFrame history_frame;
    std::string scheduler_extension_sha256;
};

// Writes both artifacts, the manifest and the receipt under the staging name of
// NEW_OUTPUT_DIR (pair_staging_path), checks the synced directory's inventory ("child
// post-step pair ...") and moves it into place; a refusal removes the staging directory.
Result<PairReceiptFacts> publish_pair_directory(const PairToWrite& pair);

}  // namespace child_post_step
