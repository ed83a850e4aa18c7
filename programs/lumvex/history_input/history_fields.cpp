#include "history_input/history_fields.h"

#include "base/fatal.h"

namespace {

// The values of `levels` in the record the command line selects, as the record selection
// will choose it from the slab's value count; nothing when it will refuse the count.
SlabWindow drawn_window(const LumvexOptions& o, LevelRun levels, std::uint64_t value_count) {
    std::uint64_t plane = 0, slab = 0;
    if (__builtin_mul_overflow(o.nx, o.ny, &plane) || __builtin_mul_overflow(plane, o.nz, &slab)) return {};
    if (slab == 0 || value_count == 0 || value_count % slab != 0) return {};
    const std::uint64_t record = o.record.value_or(value_count / slab - 1);
    if (record >= value_count / slab) return {};
    return {record * slab + levels.first * plane, levels.count * plane};
}

}  // namespace

Result<HistoryField> load_history_fields(const LumvexOptions& options, std::string_view field_name, LevelRun levels) {
    if (options.format == "grads") {
        Result<GradsFieldSource> grads = open_grads_field(options, field_name);
        if (!grads) return fail(grads.error());
        const std::uint64_t value_count = grads->record_count * grads->field_words;
        return HistoryField{value_count, std::move(*grads)};
    }
    if (options.format == "netcdf") {
        Result<DecodedSlab> slab = load_netcdf_field(
            options, field_name, [&](std::uint64_t value_count) { return drawn_window(options, levels, value_count); });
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
    return std::move(slab.values);
}
