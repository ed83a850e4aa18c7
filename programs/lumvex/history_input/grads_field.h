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
// is ever read, and of it only the planes the product draws, so memory follows neither the
// length of the run nor the depth of the grid.
struct GradsFieldSource {
    OwnedDescriptor data;
    std::string field_name;
    std::uint64_t record_count = 0;
    std::uint64_t record_nbytes = 0;
    std::uint64_t block_offset_nbytes = 0;  // of the field's first plane within a record
    std::uint64_t plane_words = 0;          // ydef x xdef
    std::uint64_t levels = 0;               // the field's planes in a record
    std::uint64_t field_words = 0;          // levels x ydef x xdef
    bool big_endian = false;
};

// Reads the control file named by options.input (a regular file, links followed, opened
// without blocking), checks the field against the grid of the command line and opens the
// data file.
Result<GradsFieldSource> open_grads_field(const LumvexOptions& options, std::string_view field_name);

// The field's values in one record (record < record_count): the planes of `levels` (within
// the field's levels) in order, each float32 widened exactly to binary64. Only those planes'
// bytes are read, so a failure names nothing beyond them.
Result<FieldVolume> read_grads_record(const GradsFieldSource& source, std::uint64_t record, LevelRun levels);

// Every plane of the field's block in one record.
Result<FieldVolume> read_grads_record(const GradsFieldSource& source, std::uint64_t record);
