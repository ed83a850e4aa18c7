#include "history_input/history_fields.h"

#include <algorithm>

#include "base/fatal.h"
#include "history_input/netcdf_decoder.h"

Result<HistoryField> load_history_fields(const LumvexOptions& options, std::string_view field_name) {
    if (options.format == "grads") {
        Result<GradsFieldSource> grads = open_grads_field(options, field_name);
        if (!grads) return fail(grads.error());
        const std::uint64_t value_count = grads->record_count * grads->field_words;
        return HistoryField{value_count, std::move(*grads)};
    }
    if (options.format == "netcdf") {
        Result<FieldVolume> values = load_netcdf_field(options, field_name);
        if (!values) return fail(values.error());
        const std::uint64_t value_count = values->size();
        return HistoryField{value_count, std::move(*values)};
    }
    if (options.format == "cm1fhs" || options.format == "cm1fcp") {
        return fail("CM1 forecast fields must be decoded together");
    }
    fatal_invariant("lumvex: load_history_fields reached with format " + options.format);
}

Result<FieldVolume> read_history_record(HistoryField&& field, std::uint64_t record, std::uint64_t slab_values,
                                        LevelRun levels) {
    if (const auto* grads = std::get_if<GradsFieldSource>(&field.source)) {
        return read_grads_record(*grads, record, levels);
    }
    // The field's other records go when this returns; a field of one record is handed on as it is.
    FieldVolume values = std::move(std::get<FieldVolume>(field.source));
    if (values.size() == slab_values) return values;
    Result<FieldVolume> slab = new_field_volume(slab_values);
    if (!slab) return fail("decoded record " + std::to_string(record) + " " + slab.error());
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(record * slab_values);
    std::copy(first, first + static_cast<std::ptrdiff_t>(slab_values), slab->begin());
    return slab;
}
