#pragma once

#include <string_view>

#include "base/result.h"
#include "structural_envelope/structural_envelope.h"

// Admitting an envelope file, and writing a verified envelope to a second file and proving
// the copy byte for byte.

// A regular file, symbolic links followed, of at most the v1 size. Type and size are taken
// again from the descriptor, opened without blocking, and no more than one byte past the
// cap is ever read, so a FIFO, a device or a growing file swapped in after the first look
// is refused instead of blocking or filling memory.
Result<StructuralEnvelope> read_structural_envelope_file(std::string_view path);

// Two paths name the same file as written when their components agree: repeated and
// trailing separators and "." components (a leading one excepted) do not count; nothing is
// resolved against the file system.
bool is_same_path_as_written(std::string_view first, std::string_view second);

// The roundtrip's checks before INPUT is opened: the two operands differ as paths and
// nothing exists at OUTPUT. Refusals read "I/O error: ...".
Result<void> check_roundtrip_paths(std::string_view input, std::string_view output);

// Writes the encoding to a new OUTPUT (created exclusively, so neither an existing file nor
// any link there is written through), reads it back and proves it identical. A file this
// call created stays on disk whatever happens after the open.
Result<void> roundtrip_structural_envelope(const StructuralEnvelope& envelope, std::string_view output);
