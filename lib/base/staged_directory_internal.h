#pragma once

#include <functional>
#include <string>

#include "base/staged_directory.h"

// For tests only: a file planted in a staging directory after its fill and before its sync,
// the moment some other process could drop one in. A tool publishes it unless its check
// runs after the sync.

// `plant` runs with every staging directory this process fills, between the fill and the
// sync; an empty function ends it.
void set_after_staging_fill(std::function<void(int staging_fd)> plant);

// While it lives, every staging directory this process fills gets an empty file `name`.
struct StagingPlant {
    explicit StagingPlant(std::string name = "planted.bin");
    StagingPlant(const StagingPlant&) = delete;
    StagingPlant& operator=(const StagingPlant&) = delete;
    ~StagingPlant();
};
