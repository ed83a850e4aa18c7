#pragma once

#include "scientific/scientific_state.h"

// One regenerated state for every test of the process: the initializer is not what these
// tests check, and each run of it costs a 51 MB state.
const ScientificState& shared_scientific_state();
