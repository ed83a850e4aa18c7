#pragma once

#include <string>
#include <vector>

#include "base/result.h"

// The one child process lumvex starts: an outside decoder, run directly (no shell) with
// standard input on the null device and both output streams captured whole.
struct DecoderRun {
    int wait_status = 0;  // as waitpid reports it
    std::string out;
    std::string err;
};

bool decoder_succeeded(const DecoderRun& run);

// Runs the program at `program_path` exactly: the path is never looked up on the search
// path, so a name without "/" must be given as ./name. Both pipes are read with poll until
// they close, then the child is reaped. A refusal is the system's error text.
Result<DecoderRun> run_decoder(const std::string& program_path, const std::vector<std::string>& args);
