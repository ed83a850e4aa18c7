#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/owned_descriptor.h"
#include "base/result.h"
#include "history_input/field_volume.h"
#include "lumvex_cli/lumvex_options.h"

// One field of a GrADS history, with its data file held open: how many complete records
// the file has and where the field's block lies in each. Only the record the driver selects
// is ever read, so memory does not grow with the length of the run.
struct GradsFieldSource {
    OwnedDescriptor data;
    std::string field_name;
    std::uint64_t record_count = 0;
    std::uint64_t record_nbytes = 0;
    std::uint64_t block_offset_nbytes = 0;  // of the field's first plane within a record
    std::uint64_t field_words = 0;          // levels x ydef x xdef
    bool big_endian = false;
};

// Reads the control file named by options.input (a regular file, links followed, opened
// without blocking), checks the field against the grid of the command line and opens the
// data file.
Result<GradsFieldSource> open_grads_field(const LumvexOptions& options, std::string_view field_name);

// The field's values in one record (record < record_count), planes in order, each float32
// widened exactly to binary64.
Result<FieldVolume> read_grads_record(const GradsFieldSource& source, std::uint64_t record);
