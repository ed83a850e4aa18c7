/*
 * Turns the chosen --format into a field source and cuts single records out of it. A GrADS source
 * is opened here and each record is read from it on request. A source that holds a whole
 * FieldVolume in memory is sliced instead. Any format not named here is a broken caller contract,
 * so it ends in a fatal invariant rather than a refusal.
 */
#include "history_input/history_fields.h"

#include "base/fatal.h"

Result<HistoryField> load_history_fields(const LumvexOptions& options, std::string_view field_name) {
    if (options.format == "grads") {
        Result<GradsFieldSource> grads = open_grads_field(options, field_name);
        if (!grads) return fail(grads.error());
        const std::uint64_t value_count = grads->record_count * grads->field_words;
        return HistoryField{value_count, std::move(*grads)};
    }
    if (options.format == "netcdf") return fail("--format netcdf is not available in this build of lumvex yet");
    if (options.format == "cm1fhs" || options.format == "cm1fcp") {
        return fail("CM1 forecast fields must be decoded together");
    }
    fatal_invariant("lumvex: load_history_fields reached with format " + options.format);
}

Result<FieldVolume> read_history_record(const HistoryField& field, std::uint64_t record,
                                                std::uint64_t slab_values) {
    if (const auto* grads = std::get_if<GradsFieldSource>(&field.source)) return read_grads_record(*grads, record);
    const FieldVolume& values = std::get<FieldVolume>(field.source);
    // Record r occupies values r*slab_values up to (r+1)*slab_values; with slab_values 24, record
    // 1 is values 24 to 47.
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(record * slab_values);
    return FieldVolume(first, first + static_cast<std::ptrdiff_t>(slab_values));
}
