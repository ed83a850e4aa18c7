#pragma once

#include <string_view>

// A broken internal invariant (an overflowing length counter, a worker that cannot
// start, a standard stream that cannot be written) is a bug, not a refusal: the
// diagnostic goes to standard error and the process ends with status 101 at once.
[[noreturn]] void fatal_invariant(std::string_view message);
