#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "history_input/grads_field.h"
#include "lumvex_cli/lumvex_options.h"

// One requested field as its input holds it. The value count covers every record; a GrADS
// field's values are read for the selected record only, after the driver has chosen it.
struct HistoryField {
    std::uint64_t value_count = 0;
    // Values already in memory (every record, record 0 first), or a GrADS block per record.
    std::variant<FieldVolume, GradsFieldSource> source;
};

// The loader for the file formats (grads; netcdf through the outside decoder). The sealed formats are read by the
// driver, all carriers at once, and are refused here.
Result<HistoryField> load_history_fields(const LumvexOptions& options, std::string_view field_name);

// One record of the field. A GrADS field reads only the planes of `levels` (within nz); a
// field already in memory gives its whole slab, slab_values values from record x
// slab_values on. The caller has checked that the record lies within value_count. The field
// is used up: values it held in memory are released (or become the slab) when this returns.
Result<FieldVolume> read_history_record(HistoryField&& field, std::uint64_t record, std::uint64_t slab_values,
                                        LevelRun levels);
