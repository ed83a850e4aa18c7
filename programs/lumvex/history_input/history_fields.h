#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "history_input/grads_field.h"
#include "history_input/netcdf_decoder.h"
#include "lumvex_cli/lumvex_options.h"

// One requested field as its input holds it. The value count covers every record; a GrADS
// field's values are read for the selected record only, after the driver has chosen it.
struct HistoryField {
    std::uint64_t value_count = 0;
    // The decoded values the product draws (the levels asked for, of the record the command
    // line selects), or a GrADS block per record.
    std::variant<DecodedSlab, GradsFieldSource> source;
};

// The loader for the file formats (grads; netcdf through the outside decoder). The sealed formats are read by the
// driver, all carriers at once, and are refused here. A decoded field keeps only the values
// `keep` chooses from its value count (the levels the product draws, of the record the
// driver will select); a GrADS field reads its planes later, in read_history_record.
Result<HistoryField> load_history_fields(const LumvexOptions& options, std::string_view field_name,
                                         const SlabWindowChoice& keep);

// The planes of `levels` of one record of slab_values values (the levels the field was
// loaded with). The caller has checked that the record lies within value_count. The field
// is used up.
Result<FieldVolume> read_history_record(HistoryField&& field, std::uint64_t record, std::uint64_t slab_values,
                                        LevelRun levels);
