/*
 * Opens a history field by the format named in the options, and later reads one record's levels
 * from it. A GrADS field keeps its data file open and reads planes only when asked. A NetCDF field
 * is decoded at load into one kept window, which the record read only checks and hands over. CM1
 * forecast formats are refused, and any other format is a fatal invariant.
 */
#include "history_input/history_fields.h"

#include "base/fatal.h"

Result<HistoryField> load_history_fields(const LumvexOptions& options, std::string_view field_name,
                                         const SlabWindowChoice& keep) {
    if (options.format == "grads") {
        Result<GradsFieldSource> grads = open_grads_field(options, field_name);
        if (!grads) return fail(grads.error());
        // Every complete record counts: 2 records of a 60-word block give 120.
        const std::uint64_t value_count = grads->record_count * grads->field_words;
        return HistoryField{value_count, std::move(*grads)};
    }
    if (options.format == "netcdf") {
        Result<DecodedSlab> slab = load_netcdf_field(options, field_name, keep);
        if (!slab) return fail(slab.error());
        const std::uint64_t value_count = slab->value_count;
        return HistoryField{value_count, std::move(*slab)};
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
    DecodedSlab& slab = std::get<DecodedSlab>(field.source);
    // The selection chose from the same value count as the load, so the load kept these
    // levels of this record.
    const std::uint64_t plane_values = levels.count == 0 ? 0 : slab.window.count / levels.count;
    const SlabWindow wanted{record * slab_values + levels.first * plane_values, levels.count * plane_values};
    if (slab.window != wanted || slab.values.size() != wanted.count) {
        fatal_invariant("lumvex: decoded record " + std::to_string(record) + " levels " + std::to_string(levels.first) +
                        "+" + std::to_string(levels.count) + " were not the ones kept");
    }
    // field is taken by rvalue, so its decoded values are moved out, not copied.
    return std::move(slab.values);
}
