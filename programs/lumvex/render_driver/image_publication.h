#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

// How a lumvex image reaches its name: written whole to a sibling temporary, flushed to
// disk and renamed over the output, so a reader sees the old image or the new one, never a
// part. A failed write or rename leaves the temporary for inspection.

// The output with its extension replaced by "png.partial-{pid}" (appended when it has
// none; a leading "." does not start an extension). An output whose last component is not
// a plain name ("", ".", "..") is its own temporary, which the exclusive create refuses.
std::string png_temporary_path(std::string_view output, std::uint64_t pid);

// Creates the output's parent directory and its missing ancestors (0777 before the umask).
Result<void> create_output_directory(std::string_view output);

// Creates the temporary new (never through a link or over a planted file), writes and
// syncs it, renames it over the output and syncs the output's directory.
Result<void> publish_png(std::string_view output, std::string_view temporary, std::string_view png_bytes);
