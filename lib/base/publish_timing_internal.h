#pragma once

#include <vector>

#include "base/publish_timing.h"

// For tests only: a copy of the records made so far in this process.
std::vector<PublishTimingRecord> publish_timing_snapshot();
