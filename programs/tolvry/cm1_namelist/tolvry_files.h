#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

// The namelist named on the command line, whole. It must be a regular file and not a
// symbolic link; a file over the parser's length cap is refused before it is read.
Result<std::string> read_namelist(std::string_view path);

// Creates OUTPUT new in an existing parent, writes and syncs it. A file this call created
// is removed again when writing or syncing fails.
Result<void> write_output_file(std::string_view path, std::string_view bytes);
